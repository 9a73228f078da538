#pragma once
#include <QSettings>
#include <functional>
#include <memory>

#include "lanlocator/shell/locator_settings.h"
#include "lanlocator/views/device_log_pane.h"

class QTableWidget;
namespace eventlog {
class CDeviceParamEventLog;
}

// The current device's parameters as a two-column table (name, value). A click on the
// name column's header cycles the sort mode: arrival, name ascending, name descending.
// Sort mode and column widths come from the "SMDRView" settings on creation and go back
// there on destruction. Cells are rewritten only where their text changed.
class CDeviceParamView : public CDeviceLogPane {
public:
    static constexpr int kWindowId = 108;
    static constexpr uint32_t kContextMenu = 134;
    static constexpr int kDefaultSortMode = 1;
    using SettingsOpener = std::function<std::unique_ptr<QSettings>()>;

    // The per-user settings by default; tests give their own file.
    explicit CDeviceParamView(SettingsOpener openSettings = &locator_settings::open);
    ~CDeviceParamView() override;

    int sortMode() const { return sortMode_; }
    QTableWidget *table() const { return table_; }

    // Command state for menus and the toolbar: 40012 clear, 40013 save.
    bool commandEnabled(int id) const;

    intptr_t onCommand(QWidget *control, int code, int id) override;
    void languageChanged(XApplication *application,
                         const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override;

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;
    void onDestroy() override;
    eventlog::CBaseEventLog &logOf(CDeviceRecord &device) const override;
    void attached() override;
    void detaching() override;
    void logChanged() override;

private:
    eventlog::CDeviceParamEventLog *parameterList() const;
    void fill();
    void headerClicked(int section);
    void showSortArrow();
    void setHeaderTexts();
    void showContextMenu(const QPoint &at);

    SettingsOpener openSettings_;
    QTableWidget *table_ = nullptr;
    int sortMode_ = kDefaultSortMode;
};
