#pragma once

#include <QLabel>

// A label that shows a path shortened to its own width (see shortenPath), or a fixed
// text while no path is set. The whole path is its tool tip.
class PathLabel : public QLabel {
public:
    explicit PathLabel(const QString &emptyText, QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return path_; }

    // As wide as the whole path (or the empty text) asks; it shortens when given less.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString path_;
    QString emptyText_;
};
