#pragma once
#include <QPixmap>
#include <cstdint>
#include <map>
#include <vector>

#include "lanlocator/framework/x_wnd.h"

class QAction;
class QToolBar;

// One toolbar button: image index, command, state and style as the button records carry
// them; a separator has the separator style (and no command).
struct XToolButton {
    static constexpr uint8_t kEnabled = 0x04;
    static constexpr uint8_t kSeparator = 0x01;
    int image = 0;
    int command = 0;
    uint8_t state = kEnabled;
    uint8_t style = 0;
};

// A toolbar with three image lists (normal, hot, disabled) cut from strips of square
// images. Buttons send their command to the parent like a menu does (WM_COMMAND without a
// control); tooltips are answered from the command-to-string map at the time they are asked.
class XToolBar : public XWnd {
public:
    bool setImageLists(const QPixmap &normal, const QPixmap &hot, const QPixmap &disabled, int imageSize);
    void addButtons(const std::vector<XToolButton> &buttons);
    void setTooltips(std::map<int, uint32_t> commandToString) { tooltips_ = std::move(commandToString); }
    // The text of the tooltip of `command` (the map's string), empty when none.
    QString tooltipText(int command) const;
    QAction *button(int command) const;
    void enableButton(int command, bool enable);
    QToolBar *toolBar() const;

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;

private:
    QIcon icon(int image) const;

    std::vector<QPixmap> normal_, hot_, disabled_;
    std::map<int, uint32_t> tooltips_;
};
