#pragma once
#include <QEvent>

#include "lanlocator/framework/x_message.h"

// A posted message. Private messages (WM_USER and above) travel as Qt events of the same
// number, so WM_DEVICE_NOTIFY is event type 1124; lower ones share QEvent::User.
class XMessageEvent : public QEvent {
public:
    XMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
        : QEvent(eventType(message)), message_(message), wParam_(wParam), lParam_(lParam)
    {
    }
    static QEvent::Type eventType(uint32_t message)
    {
        return message >= WM_USER && message <= QEvent::MaxUser ? static_cast<QEvent::Type>(message)
                                                                : QEvent::User;
    }
    uint32_t message() const { return message_; }
    uintptr_t wParam() const { return wParam_; }
    intptr_t lParam() const { return lParam_; }

private:
    uint32_t message_;
    uintptr_t wParam_;
    intptr_t lParam_;
};
