#pragma once
#include <memory>
#include <vector>

#include "lanlocator/framework/x_resources.h"
#include "lanlocator/framework/x_status_bar.h"
#include "lanlocator/framework/x_wnd.h"

class QMainWindow;

// A top-level frame with a menu bar, an accelerator table and a status bar. Creating the
// frame creates its status bar (with a size grip); destroying it ends the message loop.
// Menu, toolbar and accelerator commands arrive as WM_COMMAND without a control.
class XFrameWnd : public XWnd {
public:
    static constexpr int kStatusBarId = 59393;

    XFrameWnd();
    ~XFrameWnd() override;

    XStatusBar *statusBar() const { return statusBar_.get(); }
    QMainWindow *mainWindow() const;

    // Replaces the menu bar with menu resource `id` of the window's module.
    bool loadMenu(uint32_t id);
    bool loadAcceleratorTable(uint32_t id);
    QAction *command(int id) const;
    void enableCommand(int id, bool enable);
    void checkCommand(int id, bool check);

    // Accelerators first; a key that matches one sends its command and is consumed.
    bool preTranslateMessage(QObject *target, QEvent *event) override;
    int onCreate() override;
    void onDestroy() override;

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;
    QWidget *childParent() const override;
    void sendCommand(int id, int code);

private:
    std::unique_ptr<XStatusBar> statusBar_;
    std::vector<xres::Accelerator> accelerators_;
};
