#pragma once
#include <QAbstractListModel>
#include <deque>

// Row count and the placeholder flag: nothing of the lines themselves. Each row remembers
// the height its line was measured at, with the width and a hash of the line, so that moving
// rows (the ring turning) does not wrap every line's text again.
class DeviceLogModel : public QAbstractListModel {
public:
    struct Measure {
        size_t hash = 0;
        int width = 0;
        int height = 0;
    };
    Measure &measure(int row) { return measures_[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : rows_ + (placeholder_ ? 1 : 0);
    }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    bool placeholder() const { return placeholder_; }
    int lines() const { return rows_; }

    void resetToPlaceholder();
    // The placeholder row becomes line 0.
    void placeholderBecomesLine();
    void append(int n);
    void removeFirst(int n);
    void removeLast(int n);
    // Rows show other lines or texts: measure and draw every row again.
    void linesMoved();

private:
    int rows_ = 0;
    bool placeholder_ = true;
    std::deque<Measure> measures_ = std::deque<Measure>(1);
};
