#pragma once
#include <QString>

#include "lanlocator/views/device_log_pane.h"

class QListView;
class DeviceLogModel;

// The current device's event log as a list. The list keeps no copy of the lines: it holds
// as many empty rows as the log has lines, and every visible row is drawn from the log's
// ring on demand under the log's lock. With no device or an empty log it shows a single
// placeholder row. The view follows new lines while the last row is selected.
class CDeviceLogView : public CDeviceLogPane {
public:
    static constexpr int kWindowId = 109;
    static constexpr uint32_t kPlaceholderText = 132;
    static constexpr uint32_t kContextMenu = 133;

    CDeviceLogView();
    ~CDeviceLogView() override;

    bool placeholderShown() const;
    // Rows of the list (the placeholder counts as one).
    int itemCount() const;
    // The selected row, -1 when none.
    int selectedItem() const;
    QListView *list() const;

    intptr_t onCommand(QWidget *control, int code, int id) override;
    void languageChanged(XApplication *application,
                         const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override;

    // Command state for menus and the toolbar: 40006 autolog, 40012 clear, 40013 save.
    bool commandEnabled(int id) const;
    bool commandChecked(int id) const;

    // The line drawn for row `row` ("" for the placeholder): type code first.
    QString lineOf(int row) const;
    // A hash of row `row`'s line (0 when none), to tell whether a measured height still holds.
    size_t lineHash(int row) const;
    QString placeholderText() const { return placeholder_; }

protected:
    QWidget *createHandle(QWidget *parent, const QRect &rect) override;
    void onDestroy() override;
    eventlog::CBaseEventLog &logOf(CDeviceRecord &device) const override;
    void attached() override;
    void detaching() override;
    void logChanged() override;

private:
    void showPlaceholder();
    // Lines the attached event log took since the view last followed it.
    int freshLines();
    void select(int row);
    void saveLog();
    bool confirmClear();
    void showContextMenu(const QPoint &at);

    DeviceLogModel *model_ = nullptr;
    QListView *list_ = nullptr;
    uint64_t linesSeen_ = 0;  // the log's count of lines added, when last followed
    QString placeholder_;
};
