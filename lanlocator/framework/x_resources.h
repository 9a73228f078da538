#pragma once
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lanlocator/resources/resource_context.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// Loading the shell's texts, dialogs, menus, accelerators and images from a resource
// module (a locale bundle). A null module means the application's current one.
namespace xres {

using Module = std::shared_ptr<const resources::CResourceModule>;

QString loadString(uint32_t id, const Module &module = nullptr);
// String `id` of the current module filled with printf-style arguments.
template <class... Args>
QString formatString(uint32_t id, const Args &...args)
{
    return QString::fromStdString(resources::formatString(id, args...));
}
QPixmap loadBitmap(uint32_t id, const Module &module = nullptr);
QIcon loadIcon(uint32_t id, const Module &module = nullptr);
// The widget tree of dialog template `id` (a Designer document), parented to `parent`;
// null when the module has no such template or it cannot be read.
QWidget *loadDialog(uint32_t id, QWidget *parent, const Module &module = nullptr);

// Menu resources: {"popups": [{"text": "&File", "items": [{"id": 40001, "text": "E&xit",
// "shortcut": "Ctrl+Q"}, {"separator": true}, {"text": "Sub", "items": [...]}]}]}.
// Each command item becomes an action whose data is its id; `command` gets the id.
using CommandSink = std::function<void(int id)>;
bool loadMenuBar(uint32_t id, QMenuBar *bar, const CommandSink &command, const Module &module = nullptr);
// The popup at `index` of menu `id` as a stand-alone menu, or null.
QMenu *loadPopupMenu(uint32_t id, int index, QWidget *parent, const CommandSink &command,
                     const Module &module = nullptr);
// The action of command `id` anywhere under `root`, or null.
QAction *findCommand(const QWidget *root, int id);

// Accelerator tables: [{"key": "Ctrl+N", "command": 40008}, ...].
struct Accelerator {
    QKeySequence key;
    int command = 0;
};
std::vector<Accelerator> loadAccelerators(uint32_t id, const Module &module = nullptr);

}  // namespace xres
