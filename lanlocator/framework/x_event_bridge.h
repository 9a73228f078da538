#pragma once
#include <QObject>

class QWidget;
class XWnd;

// Turns the Qt events of a known window into the framework's messages: size, close,
// posted messages, and the window's end when Qt deletes it.
class XEventBridge : public QObject {
    Q_OBJECT
public:
    static XEventBridge &instance();
    void watch(QWidget *window);
    void unwatch(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onDestroyed(QObject *object);
};
