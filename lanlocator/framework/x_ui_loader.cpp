/*
 * Parses a Qt Designer XML document into a tree of Node values, then a Builder walks that tree to
 * create widgets, layouts and spacers and to apply their properties. propertyValue turns each
 * Designer value tag into a QVariant, and setProperty writes it through the Qt meta-object system,
 * resolving enum and flag keys by name. Buddy links and tab order name widgets that may appear
 * later in the document, so they are gathered while building and applied by finish() once the
 * whole tree exists. loadUiDocument reads the root "ui" element, builds its first widget and
 * returns null on malformed XML or when there is no widget.
 */
#include "lanlocator/framework/x_ui_loader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QXmlStreamReader>
#include <functional>
#include <map>
#include <vector>

namespace {

// One parsed XML element: its tag, its attributes, the character data of all its text runs joined
// together, and its child elements in document order.
struct Node {
    QString tag;
    QXmlStreamAttributes attributes;
    QString text;
    std::vector<Node> children;

    QString attr(const char *name) const { return attributes.value(QLatin1String(name)).toString(); }
    // Returns the first child with this tag, so later children with the same tag are never
    // reached.
    const Node *child(const QString &name) const
    {
        for (const Node &c : children)
            if (c.tag == name)
                return &c;
        return nullptr;
    }
    // A missing child gives `fallback`, but a child whose trimmed text is not a number gives 0,
    // because toInt() fails that way.
    int childInt(const QString &name, int fallback = 0) const
    {
        const Node *c = child(name);
        return c ? c->text.trimmed().toInt() : fallback;
    }
};

// Expects the reader to be on the element's start tag. It recurses into child elements and returns
// true at the matching end tag. Whitespace between child elements is appended to `text` as well,
// which is why the readers of `text` trim it.
bool readNode(QXmlStreamReader &xml, Node &node)
{
    node.tag = xml.name().toString();
    node.attributes = xml.attributes();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            node.children.emplace_back();
            if (!readNode(xml, node.children.back()))
                return false;
        } else if (xml.isCharacters()) {
            node.text += xml.text();
        } else if (xml.isEndElement()) {
            return true;
        }
    }
    // Reached only when the stream runs out before this element's end tag; the result is then the
    // reader's error state.
    return !xml.hasError();
}

// "QLineEdit::Password" -> "Password"; sets keep their '|'.
QString enumKeys(const QString &text)
{
    // For example "Qt::AlignLeft|Qt::AlignTop" becomes "AlignLeft|AlignTop". A key without "::" is
    // kept as it is, and spaces around '|' are dropped.
    QStringList keys = text.split('|');
    for (QString &key : keys)
        key = key.trimmed().section("::", -1);
    return keys.join('|');
}

// Only the first child of the property is read. An empty property or an unknown value tag gives an
// invalid QVariant, which setProperty skips.
QVariant propertyValue(const Node &property)
{
    if (property.children.empty())
        return {};
    const Node &v = property.children.front();
    if (v.tag == "string")
        return v.text;
    // Only the exact trimmed text "true" counts as true; anything else, including "1", is false.
    if (v.tag == "bool")
        return v.text.trimmed() == "true";
    if (v.tag == "number")
        return v.text.trimmed().toInt();
    if (v.tag == "double")
        return v.text.trimmed().toDouble();
    if (v.tag == "cstring")
        return v.text.toUtf8();
    if (v.tag == "enum" || v.tag == "set")
        return enumKeys(v.text);
    // A missing width or height child counts as 0, so a partly filled size still converts.
    if (v.tag == "size")
        return QSize(v.childInt("width"), v.childInt("height"));
    if (v.tag == "rect")
        return QRect(v.childInt("x"), v.childInt("y"), v.childInt("width"), v.childInt("height"));
    return {};
}

// Only properties that the object's class declares are written. An unknown name is dropped
// silently and is never created as a dynamic property.
void setProperty(QObject *object, const QString &name, const QVariant &value)
{
    if (!value.isValid())
        return;
    const QMetaObject *meta = object->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return;
    QMetaProperty property = meta->property(index);
    // Enum properties that arrive as key text are mapped to their value. Flags accept several keys
    // joined by '|'. An unknown key leaves the property unchanged.
    if (property.isEnumType() && value.typeId() == QMetaType::QString) {
        const QMetaEnum e = property.enumerator();
        bool ok = false;
        const int v = e.isFlag() ? e.keysToValue(value.toString().toLatin1().constData(), &ok)
                                 : e.keyToValue(value.toString().toLatin1().constData(), &ok);
        if (ok)
            property.write(object, v);
        return;
    }
    // Other values are written as they are. QMetaProperty::write converts them where it can, and
    // its result is not checked.
    property.write(object, value);
}

// The factory table is built once. An unknown class name, including an empty class attribute,
// becomes a plain QWidget, so the rest of the tree still builds.
QWidget *makeWidget(const QString &className, QWidget *parent)
{
    static const std::map<QString, std::function<QWidget *(QWidget *)>> factories = {
        {"QDialog", [](QWidget *p) { return new QDialog(p); }},
        {"QWidget", [](QWidget *p) { return new QWidget(p); }},
        {"QLabel", [](QWidget *p) { return new QLabel(p); }},
        {"QLineEdit", [](QWidget *p) { return new QLineEdit(p); }},
        {"QPushButton", [](QWidget *p) { return new QPushButton(p); }},
        {"QToolButton", [](QWidget *p) { return new QToolButton(p); }},
        {"QCheckBox", [](QWidget *p) { return new QCheckBox(p); }},
        {"QRadioButton", [](QWidget *p) { return new QRadioButton(p); }},
        {"QComboBox", [](QWidget *p) { return new QComboBox(p); }},
        {"QGroupBox", [](QWidget *p) { return new QGroupBox(p); }},
        {"QTabWidget", [](QWidget *p) { return new QTabWidget(p); }},
        {"QFrame", [](QWidget *p) { return new QFrame(p); }},
        {"QSpinBox", [](QWidget *p) { return new QSpinBox(p); }},
        {"QPlainTextEdit", [](QWidget *p) { return new QPlainTextEdit(p); }},
        {"QListWidget", [](QWidget *p) { return new QListWidget(p); }},
        {"QDialogButtonBox", [](QWidget *p) { return new QDialogButtonBox(p); }},
    };
    auto it = factories.find(className);
    return it != factories.end() ? it->second(parent) : new QWidget(parent);
}

// Builds widgets and layouts recursively from the Node tree. It keeps the buddy links in buddies_
// until finish() runs, because a label's buddy may be declared after the label.
class Builder {
public:
    QWidget *widget(const Node &node, QWidget *parent)
    {
        // Every widget is created with its parent here, so the whole tree is owned by the root and
        // by the caller's parent.
        QWidget *w = makeWidget(node.attr("class"), parent);
        w->setObjectName(node.attr("name"));
        for (const Node &c : node.children) {
            // A buddy is stored by name instead of being set now. On a widget without a parent,
            // geometry only gives its size and the position is dropped. On any other widget it is
            // written like any other property.
            if (c.tag == "property") {
                if (c.attr("name") == "buddy")
                    buddies_.emplace_back(w, c.children.empty() ? QString() : c.children.front().text);
                else if (c.attr("name") == "geometry" && !parent)
                    w->resize(propertyValue(c).toRect().size());
                else
                    setProperty(w, c.attr("name"), propertyValue(c));
            } else if (c.tag == "layout") {
                // Widgets inside the layout's items are parented to w as they are built. The
                // layout itself becomes w's layout only when w has none yet.
                QLayout *l = layout(c, w);
                if (!w->layout())
                    w->setLayout(l);
            } else if (c.tag == "widget") {
                // The child is parented to w. When w is a tab widget, the child also becomes a
                // page titled by its "title" attribute.
                QWidget *child = widget(c, w);
                if (auto *tabs = qobject_cast<QTabWidget *>(w))
                    tabs->addTab(child, attribute(c, "title"));
            } else if (c.tag == "item") {
                // Items are read only for combo boxes. The text is the value of the item's first
                // property child, and an item without one adds an empty entry.
                if (auto *combo = qobject_cast<QComboBox *>(w)) {
                    const Node *text = c.child("property");
                    combo->addItem(text ? propertyValue(*text).toString() : QString());
                }
            }
        }
        return w;
    }

    // Must run after widget() has built the whole tree, since names are looked up with findChild
    // on the root. A buddy name that matches nothing sets a null buddy, and buddies recorded on
    // widgets that are not labels are ignored.
    void finish(QWidget *root, const Node &ui)
    {
        for (auto &[label, name] : buddies_)
            if (auto *l = qobject_cast<QLabel *>(label))
                l->setBuddy(root->findChild<QWidget *>(name));
        // Consecutive widgets found by name are chained in order. A name that matches nothing is
        // skipped without breaking the chain: "a", "missing", "b" gives the order a then b.
        if (const Node *tabstops = ui.child("tabstops")) {
            QWidget *previous = nullptr;
            for (const Node &stop : tabstops->children) {
                QWidget *w = root->findChild<QWidget *>(stop.text.trimmed());
                if (previous && w)
                    QWidget::setTabOrder(previous, w);
                if (w)
                    previous = w;
            }
        }
    }

private:
    // Reads a Designer "attribute" child, such as a tab page's title, in the same way as a
    // property value. It is empty when the attribute is absent.
    static QString attribute(const Node &node, const char *name)
    {
        for (const Node &c : node.children)
            if (c.tag == "attribute" && c.attr("name") == name)
                return propertyValue(c).toString();
        return {};
    }

    // A missing or unknown class gives a QVBoxLayout. The margins start from the layout's default
    // contents margins, only the sides that are named override them, and they are applied once
    // after all children.
    QLayout *layout(const Node &node, QWidget *owner)
    {
        const QString cls = node.attr("class");
        QLayout *l = nullptr;
        if (cls == "QHBoxLayout")
            l = new QHBoxLayout;
        else if (cls == "QGridLayout")
            l = new QGridLayout;
        else if (cls == "QFormLayout")
            l = new QFormLayout;
        else
            l = new QVBoxLayout;
        l->setObjectName(node.attr("name"));
        QMargins margins = l->contentsMargins();
        for (const Node &c : node.children) {
            if (c.tag == "property") {
                const QString name = c.attr("name");
                // A margin value that is not a number converts to 0.
                const int n = propertyValue(c).toInt();
                if (name == "leftMargin")
                    margins.setLeft(n);
                else if (name == "topMargin")
                    margins.setTop(n);
                else if (name == "rightMargin")
                    margins.setRight(n);
                else if (name == "bottomMargin")
                    margins.setBottom(n);
                else
                    setProperty(l, name, propertyValue(c));
            } else if (c.tag == "item") {
                addItem(l, c, owner);
            }
        }
        l->setContentsMargins(margins);
        return l;
    }

    // Only the item's first child is used. An item with no child, or with an unsupported tag, adds
    // nothing.
    void addItem(QLayout *l, const Node &item, QWidget *owner)
    {
        if (item.children.empty())
            return;
        const Node &content = item.children.front();
        QWidget *w = nullptr;
        QLayout *sub = nullptr;
        QSpacerItem *spacer = nullptr;
        if (content.tag == "widget")
            w = widget(content, owner);
        else if (content.tag == "layout")
            sub = layout(content, owner);
        else if (content.tag == "spacer")
            spacer = makeSpacer(content);
        else
            return;
        // A missing row or column attribute gives 0, and a missing span gives 1.
        const int row = item.attr("row").toInt();
        const int column = item.attr("column").toInt();
        const int rowSpan = item.attributes.hasAttribute("rowspan") ? item.attr("rowspan").toInt() : 1;
        const int colSpan = item.attributes.hasAttribute("colspan") ? item.attr("colspan").toInt() : 1;
        if (auto *grid = qobject_cast<QGridLayout *>(l)) {
            if (w)
                grid->addWidget(w, row, column, rowSpan, colSpan);
            else if (sub)
                grid->addLayout(sub, row, column, rowSpan, colSpan);
            else
                grid->addItem(spacer, row, column, rowSpan, colSpan);
        } else if (auto *form = qobject_cast<QFormLayout *>(l)) {
            // colspan 2 gives the spanning role. Otherwise column 0 is the label role and any
            // other column is the field role. rowspan is not used in form layouts.
            const auto role = colSpan > 1   ? QFormLayout::SpanningRole
                              : column == 0 ? QFormLayout::LabelRole
                                            : QFormLayout::FieldRole;
            if (w)
                form->setWidget(row, role, w);
            else if (sub)
                form->setLayout(row, role, sub);
            else
                form->setItem(row, role, spacer);
        } else if (auto *box = qobject_cast<QBoxLayout *>(l)) {
            // Box layouts ignore row, column and spans, so the order of the items in the document
            // sets the position.
            if (w)
                box->addWidget(w);
            else if (sub)
                box->addLayout(sub);
            else
                box->addSpacerItem(spacer);
        }
    }

    // Starts as a horizontal, zero-sized, Expanding spacer. A sizeType other than Fixed, Minimum
    // or Preferred keeps Expanding. The policy applies along the orientation and Minimum applies
    // across it: a vertical 20x40 Fixed spacer becomes QSpacerItem(20, 40, Minimum, Fixed).
    static QSpacerItem *makeSpacer(const Node &node)
    {
        Qt::Orientation orientation = Qt::Horizontal;
        QSize hint(0, 0);
        QSizePolicy::Policy policy = QSizePolicy::Expanding;
        for (const Node &c : node.children) {
            if (c.tag != "property")
                continue;
            const QString name = c.attr("name");
            if (name == "orientation")
                orientation = propertyValue(c).toString() == "Vertical" ? Qt::Vertical : Qt::Horizontal;
            else if (name == "sizeHint")
                hint = propertyValue(c).toSize();
            else if (name == "sizeType") {
                // The enum text has already been stripped to its last key by enumKeys, so
                // "QSizePolicy::Fixed" arrives here as "Fixed".
                const QString type = propertyValue(c).toString();
                if (type == "Fixed")
                    policy = QSizePolicy::Fixed;
                else if (type == "Minimum")
                    policy = QSizePolicy::Minimum;
                else if (type == "Preferred")
                    policy = QSizePolicy::Preferred;
            }
        }
        return orientation == Qt::Horizontal
                   ? new QSpacerItem(hint.width(), hint.height(), policy, QSizePolicy::Minimum)
                   : new QSpacerItem(hint.width(), hint.height(), QSizePolicy::Minimum, policy);
    }

    // Pairs of a widget that declared a buddy and the object name of that buddy, in declaration
    // order.
    std::vector<std::pair<QWidget *, QString>> buddies_;
};

}  // namespace

QWidget *loadUiDocument(const QByteArray &document, QWidget *parent)
{
    QXmlStreamReader xml(document);
    // Skips the XML declaration, comments and whitespace that come before the root element.
    while (!xml.atEnd() && !xml.isStartElement())
        xml.readNext();
    Node ui;
    if (!xml.isStartElement() || xml.name() != QLatin1String("ui") || !readNode(xml, ui))
        return nullptr;
    // Only the first top-level widget element is built, and any later ones are ignored.
    const Node *top = ui.child("widget");
    if (!top)
        return nullptr;
    Builder builder;
    QWidget *root = builder.widget(*top, parent);
    // A dialog keeps its window flags, so it still opens as its own window. Any other root given a
    // parent is made an embedded child widget.
    if (parent && !qobject_cast<QDialog *>(root))
        root->setWindowFlags(Qt::Widget);
    builder.finish(root, ui);
    return root;
}
