#pragma once
#include <QIcon>
#include <QString>
#include <vector>

#include "lanlocator/framework/x_wnd.h"

class QLabel;
class QStatusBar;

// The status bar: parts given by their right edges (the last one takes the rest), each
// with an optional 16 x 16 icon and a text, and a simple mode with one text.
class XStatusBar : public XWnd {
public:
    static constexpr int kIconSize = 16;

    void setParts(const std::vector<int> &rightEdges);
    int partCount() const { return static_cast<int>(parts_.size()); }
    void setText(int part, const QString &text);
    QString text(int part) const;
    void setIcon(int part, const QIcon &icon);
    bool hasIcon(int part) const;
    void setSimple(bool simple);
    bool isSimple() const { return simple_; }
    void setSimpleText(const QString &text);
    QString simpleText() const;
    QStatusBar *bar() const;

    void onParentResized(int type, int width, int height) override;

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;

private:
    struct Part {
        QWidget *box = nullptr;
        QLabel *icon = nullptr;
        QLabel *text = nullptr;
        bool hasIcon = false;
    };
    void showParts();

    std::vector<Part> parts_;
    QLabel *simpleLabel_ = nullptr;
    bool simple_ = false;
};
