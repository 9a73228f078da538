#pragma once
#include <QPoint>

#include "lanlocator/framework/x_wnd.h"

class QRubberBand;

// WM_NOTIFY record of a splitter: code 0 asks the parent about a position during the drag
// (a non-zero answer refuses it), code 1 tells the final one. x and y are the bar's new
// top-left corner in the parent's client coordinates.
struct XSplitterNotify {
    XNotifyHeader header;
    int orientation = 0;
    int x = 0;
    int y = 0;
};

// A splitter bar: the user drags it, the parent decides where it may go.
class XSplitter : public XWnd {
public:
    enum Orientation { kVertical = 0, kHorizontal = 1 };  // vertical: a west-east bar that moves along x
    static constexpr int kTracking = 0;
    static constexpr int kMoved = 1;

    explicit XSplitter(Orientation orientation) : orientation_(orientation) {}
    Orientation orientation() const { return orientation_; }
    bool dragging() const { return dragging_; }
    // Where the tracking rectangle is drawn (parent coordinates), while dragging.
    QPoint trackPosition() const { return track_; }

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;

private:
    friend class SplitterMouse;
    void begin(const QPoint &global);
    void move(const QPoint &global);
    void end(bool cancel);
    intptr_t notifyParent(int code, const QPoint &at);
    QPoint proposed(const QPoint &global) const;

    Orientation orientation_;
    bool dragging_ = false;
    QPoint start_;   // global press position
    QPoint origin_;  // bar position at the press
    QPoint track_;
    QRubberBand *band_ = nullptr;
};
