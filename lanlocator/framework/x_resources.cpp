/*
 * Reads a module's strings, PNG bitmaps and icons, Designer dialog documents, JSON menus and
 * accelerator tables, and turns them into Qt objects. Every loader goes through moduleOr, which
 * falls back to the current module when none is given. resourceBytes copies the raw bytes into a
 * QByteArray for the image, UI and JSON readers. Menus are built recursively by fillMenu, and each
 * action carries its command id as data so that findCommand can find it again.
 */
#include "lanlocator/framework/x_resources.h"

#include "lanlocator/framework/x_ui_loader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace xres {

namespace {

// The fallback can itself be null when no module is loaded, so callers still check the result.
Module moduleOr(const Module &module)
{
    return module ? module : resources::currentModule();
}

QByteArray resourceBytes(resources::ResourceType type, uint32_t id, const Module &module)
{
    const Module m = moduleOr(module);
    // With no module at all the result is an empty array, which every reader below treats as
    // missing data.
    if (!m)
        return {};
    const auto bytes = m->resource(type, id);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QJsonDocument resourceJson(resources::ResourceType type, uint32_t id, const Module &module)
{
    // Empty or invalid bytes give a null document, whose object() and array() are empty.
    return QJsonDocument::fromJson(resourceBytes(type, id, module));
}

void fillMenu(QMenu *menu, const QJsonArray &items, const CommandSink &command)
{
    for (const QJsonValue value : items) {
        const QJsonObject item = value.toObject();
        // The separator flag wins over the other keys. An object with "items" becomes a submenu
        // filled recursively. Any other object is a command, and a missing id gives 0.
        if (item.value("separator").toBool()) {
            menu->addSeparator();
        } else if (item.contains("items")) {
            fillMenu(menu->addMenu(item.value("text").toString()), item.value("items").toArray(), command);
        } else {
            const int id = item.value("id").toInt();
            QString text = item.value("text").toString();
            const QString shortcut = item.value("shortcut").toString();
            // In Qt menus the text after a tab is drawn in the shortcut column.
            if (!shortcut.isEmpty())
                text += '\t' + shortcut;  // shown only: keys go through the accelerators
            QAction *action = menu->addAction(text);
            action->setData(id);
            // The lambda copies the sink and the id. Using the menu as the connection context
            // drops the connection along with the menu.
            QObject::connect(action, &QAction::triggered, menu, [command, id] { command(id); });
        }
    }
}

}  // namespace

QString loadString(uint32_t id, const Module &module)
{
    const Module m = moduleOr(module);
    if (!m)
        return {};
    const auto text = m->string(id);
    // Strings are read as UTF-8; a missing id gives an empty string, not an error.
    return text ? QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())) : QString();
}

QPixmap loadBitmap(uint32_t id, const Module &module)
{
    QPixmap pixmap;
    pixmap.loadFromData(resourceBytes(resources::ResourceType::Bitmap, id, module), "PNG");
    return pixmap;
}

QIcon loadIcon(uint32_t id, const Module &module)
{
    QPixmap pixmap;
    // Data that is not a readable PNG gives a null icon.
    if (!pixmap.loadFromData(resourceBytes(resources::ResourceType::Icon, id, module), "PNG"))
        return {};
    // A 48-pixel icon gains 16- and 32-pixel renderings, a 32-pixel one only the 16-pixel one, and
    // a 16-pixel one none.
    QIcon icon(pixmap);
    // Small renderings for title bars, trays and status bars.
    for (int size : {16, 32})
        if (pixmap.width() > size)
            icon.addPixmap(pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

QWidget *loadDialog(uint32_t id, QWidget *parent, const Module &module)
{
    const QByteArray document = resourceBytes(resources::ResourceType::Dialog, id, module);
    // A missing template returns null without calling the UI loader.
    return document.isEmpty() ? nullptr : loadUiDocument(document, parent);
}

bool loadMenuBar(uint32_t id, QMenuBar *bar, const CommandSink &command, const Module &module)
{
    const QJsonDocument json = resourceJson(resources::ResourceType::Menu, id, module);
    // A resource that is not a JSON object is refused. An object without "popups" adds nothing but
    // still returns true.
    if (!json.isObject())
        return false;
    for (const QJsonValue popup : json.object().value("popups").toArray()) {
        QMenu *menu = bar->addMenu(popup.toObject().value("text").toString());
        fillMenu(menu, popup.toObject().value("items").toArray(), command);
    }
    return true;
}

QMenu *loadPopupMenu(uint32_t id, int index, QWidget *parent, const CommandSink &command,
                     const Module &module)
{
    const QJsonDocument json = resourceJson(resources::ResourceType::Menu, id, module);
    // Unreadable data here just gives an empty popup list. For example, with two popups, index 2
    // returns null.
    const QJsonArray popups = json.object().value("popups").toArray();
    if (index < 0 || index >= popups.size())
        return nullptr;
    // The menu belongs to parent; with a null parent the caller must delete it.
    auto *menu = new QMenu(popups.at(index).toObject().value("text").toString(), parent);
    fillMenu(menu, popups.at(index).toObject().value("items").toArray(), command);
    return menu;
}

QAction *findCommand(const QWidget *root, int id)
{
    // Submenu entries and separators are skipped. findChildren searches the whole tree, so when an
    // id appears twice the first action found wins.
    for (QAction *action : root->findChildren<QAction *>())
        if (!action->menu() && !action->isSeparator() && action->data().toInt() == id)
            return action;
    return nullptr;
}

std::vector<Accelerator> loadAccelerators(uint32_t id, const Module &module)
{
    std::vector<Accelerator> table;
    for (const QJsonValue value : resourceJson(resources::ResourceType::Accelerator, id, module).array()) {
        const QJsonObject entry = value.toObject();
        QKeySequence key(entry.value("key").toString(), QKeySequence::PortableText);
        // Entries whose key cannot be parsed in portable form, or whose command is 0, are dropped.
        if (!key.isEmpty() && entry.value("command").toInt() != 0)
            table.push_back({key, entry.value("command").toInt()});
    }
    return table;
}

}  // namespace xres
