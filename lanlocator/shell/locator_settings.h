#pragma once
#include <QSettings>
#include <memory>
#include <optional>

// The per-user settings of the locator: INI file of organisation "Quelt-RT", application
// "Quelt-QV locator" in the user's configuration directory ($XDG_CONFIG_HOME).
namespace locator_settings {

inline constexpr const char *kOrganisation = "Quelt-RT";
inline constexpr const char *kApplication = "Quelt-QV locator";
inline constexpr const char *kLanguage = "Language";
inline constexpr const char *kMainWndGroup = "Interface/MainWnd";
inline constexpr const char *kParamViewGroup = "Interface/SMDRView";

std::unique_ptr<QSettings> open();

// "Language" as a number; absent, unreadable or unparsable gives 0.
uint16_t readLanguage(QSettings &settings);
void writeLanguage(QSettings &settings, uint16_t language);

// A rectangle as the settings keep it: screen coordinates, right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect &) const = default;
};

// The main window's placement and flags ("MainWnd").
struct WindowPlacement {
    static constexpr Rect kDefaultRect{50, 50, 550, 400};
    static constexpr int kDefaultLeftView = 100;
    static constexpr int kDefaultLeftViewNoKey = 150;
    static constexpr int kDefaultBottomView = 200;
    static constexpr int kShowNormal = 5;
    static constexpr int kShowMinimized = 2;
    static constexpr int kShowMaximized = 3;
    static constexpr int kShowDefault = 10;

    Rect rect = kDefaultRect;
    int leftView = kDefaultLeftViewNoKey;
    int bottomView = kDefaultBottomView;
    int tray = 1;
    int statusBar = 1;
    int toolBar = 1;
    int showCmd = kShowNormal;
    // Read from the settings: false on a first run, when every value is a default.
    bool stored = false;
};

// Reads the placement with its defaults and puts it on the work area (null: unknown).
WindowPlacement readWindowPlacement(QSettings &settings, const std::optional<Rect> &workArea);
void writeWindowPlacement(QSettings &settings, const WindowPlacement &placement);

}  // namespace locator_settings
