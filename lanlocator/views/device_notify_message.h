/*
 * Carries device notifications between windows as WM_DEVICE_NOTIFY messages: a send returns the
 * receiver's result at once (0 with no window), a post queues it, and deviceNotifyOf rebuilds the
 * notification with its middle field null, since only code and subject travel.
 */
#pragma once
#include "lanlocator/devices/device_notify.h"
#include "lanlocator/framework/x_wnd.h"

// WM_DEVICE_NOTIFY between windows: the code in wParam, the subject (record or log) in lParam.
inline intptr_t sendDeviceNotify(XWnd *window, int code, const void *subject)
{
    return window ? window->sendMessage(WM_DEVICE_NOTIFY, static_cast<uintptr_t>(code),
                                        reinterpret_cast<intptr_t>(subject))
                  : 0;
}

// Unlike the send, this needs a non-null window.
inline void postDeviceNotify(XWnd *window, const DeviceNotify &notify)
{
    window->postMessage(WM_DEVICE_NOTIFY, static_cast<uintptr_t>(notify.code),
                        reinterpret_cast<intptr_t>(notify.subject));
}

inline DeviceNotify deviceNotifyOf(const XMessage &message)
{
    return {static_cast<int>(message.wParam), nullptr, reinterpret_cast<const void *>(message.lParam)};
}
