#pragma once
#include <cstdint>

class QWidget;

// The messages the framework dispatches to its window objects. Numbers are those of the
// platform the shell was designed on, so that private messages keep their values.
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_DRAWITEM = 0x002B;
inline constexpr uint32_t WM_MEASUREITEM = 0x002C;
inline constexpr uint32_t WM_DELETEITEM = 0x002D;
inline constexpr uint32_t WM_VKEYTOITEM = 0x002E;
inline constexpr uint32_t WM_CHARTOITEM = 0x002F;
inline constexpr uint32_t WM_COMPAREITEM = 0x0039;
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_HSCROLL = 0x0114;
inline constexpr uint32_t WM_VSCROLL = 0x0115;
inline constexpr uint32_t WM_CTLCOLORFIRST = 0x0132;  // message box .. static: six kinds
inline constexpr uint32_t WM_CTLCOLORLAST = 0x0138;
inline constexpr uint32_t WM_PARENTRESIZED = 0x0361;
inline constexpr uint32_t WM_IDLEKICK = 0x036A;
inline constexpr uint32_t WM_USER = 0x0400;

// Sizes reported with WM_SIZE.
inline constexpr uintptr_t SIZE_RESTORED = 0;
inline constexpr uintptr_t SIZE_MINIMIZED = 1;
inline constexpr uintptr_t SIZE_MAXIMIZED = 2;

// Command ids that end dialogs.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// Notification code of a clicked button; menus and the toolbar send 0, accelerators 1.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CMD_FROM_ACCELERATOR = 1;

// One message: window, number and its two parameters.
struct XMessage {
    QWidget *window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The head of every WM_NOTIFY record: sending control, its id and the code.
struct XNotifyHeader {
    QWidget *hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    int code = 0;
};

// WM_COMMAND parameters: id in the low word, code in the high word; lParam the control.
constexpr uintptr_t makeCommandParam(int id, int code)
{
    return (static_cast<uintptr_t>(static_cast<uint16_t>(code)) << 16) | static_cast<uint16_t>(id);
}
constexpr int commandId(uintptr_t wParam)
{
    return static_cast<int>(wParam & 0xFFFF);
}
constexpr int commandCode(uintptr_t wParam)
{
    return static_cast<int>((wParam >> 16) & 0xFFFF);
}
// WM_SIZE and WM_PARENTRESIZED: width in the low word, height in the high word.
constexpr intptr_t makeSizeParam(int width, int height)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(height)) << 16) |
                                 static_cast<uint16_t>(width));
}
constexpr int sizeWidth(intptr_t lParam)
{
    return static_cast<int>(lParam & 0xFFFF);
}
constexpr int sizeHeight(intptr_t lParam)
{
    return static_cast<int>((lParam >> 16) & 0xFFFF);
}
