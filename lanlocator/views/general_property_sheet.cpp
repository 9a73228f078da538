/*
 * Edits one device's settings block through a dialog page, keeping every change in a working copy
 * until save() writes it back. load() copies the block, fills the controls and checks the address,
 * while controlChanged() turns an edited control's text into the matching field of the copy.
 * isModified() compares the copy with the block byte for byte. Text is stored as NUL-terminated
 * UTF-8 cut at a character boundary, empty numbers fall back to defaults, and the IPv4 address is
 * kept in network byte order. Address text that does not parse leaves the copy's address
 * unchanged, shows a hint row under the field and makes validate() fail.
 */
#include "lanlocator/views/general_property_sheet.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <cstring>

#include "lanlocator/devices/model_table.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/views/device_key_file.h"
#include "lanlocator/views/properties_dialog.h"

namespace {

// Control ids of the page's items, as passed to item(), setItemText() and controlChanged().
enum : int {
    kName = 1015,
    kKey = 1048,
    kKeyFromFile = 1042,
    kEnabled = 1018,
    kAddress = 1046,
    kPort = 1047,
    kTimeout = 1049,
    kModel = 1044,
    kFactoryNumber = 1045,
};

// String resource ids loaded from the page's module.
enum : uint32_t {
    kTitleText = 129,
    kKeyFileTitle = 263,
    kKeyFileFilter = 264,
    kKeyFileRefused = 265,
    kWarningCaption = 123,
};

// What an empty or zero factory number field stands for.
constexpr uint32_t kFactoryNumberWhenEmpty = 100;
// Model code taken when the model list has no usable selection.
constexpr uint32_t kNoModelCode = 60;
// Limits addressOf() checks: four dot-separated parts of at most three digits, each no greater
// than 255.
constexpr int kIpv4Parts = 4;
constexpr int kMaxOctetDigits = 3;
constexpr uint32_t kMaxOctet = 255;
// Decimal digits of the largest 32-bit number.
constexpr int kMaxNumberDigits = 10;

// Reads a fixed-size char field that may lack a NUL: strnlen stops at `limit`, so a full field
// gives exactly `limit` bytes.
QString text(const char *s, size_t limit)
{
    return QString::fromUtf8(s, static_cast<qsizetype>(strnlen(s, limit)));
}

// Copies `value` as UTF-8 into `field`, cut at a character boundary so that it fits with
// its NUL: the field limits bytes while the edit limits characters.
template <size_t N>
void storeText(char (&field)[N], const QString &value)
{
    // The edit limits characters, not bytes, so a name of kMaxNameLength multibyte characters can
    // still be longer than the field.
    QByteArray bytes = value.toUtf8();
    qsizetype length = std::min<qsizetype>(bytes.size(), N - 1);
    // Backs off over UTF-8 continuation bytes (10xxxxxx) so no character is split. For example,
    // "aé" is 61 C3 A9; with N = 3 the length starts at 2, bytes[2] is the continuation A9, so it
    // drops to 1 and only "a" is kept.
    while (length > 0 && length < bytes.size() && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80)
        --length;
    // Zeroing the whole field first leaves the NUL and clears every byte after the text, which
    // matters because isModified() compares raw bytes.
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(length));
}

// An unsigned number as the field holds it; 0 when empty or not a number.
uint32_t number(const QString &value)
{
    bool ok = false;
    // Text that toUInt rejects, including ten digits beyond the 32-bit range such as "4294967296",
    // gives 0, so callers substitute their default.
    const uint32_t n = value.trimmed().toUInt(&ok);
    return ok ? n : 0;
}

// A dotted IPv4 address in network order; empty text is 0 (no address), anything that is
// not four numbers of 0..255 is nullopt.
std::optional<uint32_t> addressOf(const QString &value)
{
    const QString text = value.trimmed();
    // An empty field is not an error: it stores 0, which load() shows as an empty field again.
    if (text.isEmpty())
        return 0;
    // For example, "1.2.3" splits into three parts and "1.2.3.4." into five, so both fail here.
    const QStringList parts = text.split('.');
    if (parts.size() != kIpv4Parts)
        return std::nullopt;
    uint32_t host = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > kMaxOctetDigits)
            return std::nullopt;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const uint32_t octet = part.toUInt();
        if (octet > kMaxOctet)
            return std::nullopt;
        host = host << 8 | octet;
    }
    // Stored in network order; dottedAddress() reverses this with ntohl.
    return htonl(host);
}

QString dottedAddress(uint32_t networkOrder)
{
    const uint32_t host = ntohl(networkOrder);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(host >> 24)
        .arg(host >> 16 & 0xFF)
        .arg(host >> 8 & 0xFF)
        .arg(host & 0xFF);
}

// "desc|pattern|desc|pattern" as a file dialog's filter list ("desc (pattern);;...").
QString fileFilter(const QString &pairs)
{
    const QStringList parts = pairs.split('|');
    QStringList filters;
    // Takes the parts two at a time; a trailing description without a pattern is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = "(" + parts[i + 1] + ")";
        // Adds " (pattern)" only when the description doesn't already end with it: "Key
        // files|*.key" becomes "Key files (*.key)".
        filters << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + " " + pattern);
    }
    return filters.join(";;");
}

}  // namespace

CGeneralPropertySheet::CGeneralPropertySheet(CPropertiesDialog *dialog, DeviceConfiguration *block)
    : CPropertySheet(kTemplateId, dialog), block_(block), work_(*block)
{
}

std::unique_ptr<CPropertySheet> CGeneralPropertySheet::create(CPropertiesDialog *dialog, uintptr_t user)
{
    // The dialog's descriptor table passes the settings block as an integer; a null block creates
    // no page.
    auto *block = reinterpret_cast<DeviceConfiguration *>(user);
    if (!block)
        return nullptr;
    return std::make_unique<CGeneralPropertySheet>(dialog, block);
}

void CGeneralPropertySheet::load()
{
    // Every load starts over from the caller's block, throwing away edits not yet saved.
    work_ = *block_;
    const QString name = text(work_.name, sizeof work_.name);
    // The dialog title is the loaded title text followed by the device name in quotes.
    if (propertiesDialog() && propertiesDialog()->handle())
        propertiesDialog()->handle()->setWindowTitle(
            QStringLiteral("%1 '%2'").arg(xres::loadString(kTitleText, module()), name));
    auto *nameEdit = qobject_cast<QLineEdit *>(item(kName));
    auto *keyEdit = qobject_cast<QLineEdit *>(item(kKey));
    if (nameEdit)
        nameEdit->setMaxLength(DeviceConfiguration::kMaxNameLength);
    if (keyEdit)
        keyEdit->setMaxLength(DeviceConfiguration::kMaxKeyLength);
    // A validator is added only once per edit, so repeated loads don't stack them; it allows up to
    // ten digits and nothing else.
    for (int id : {kTimeout, kFactoryNumber, kPort}) {
        if (auto *edit = qobject_cast<QLineEdit *>(item(id)); edit && !edit->validator()) {
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("\\d{0,%1}").arg(kMaxNumberDigits)), edit));
        }
    }
    // The configuration file keeps no port, so an edited port would silently come back as
    // the default on the next start: the field only shows it.
    if (auto *port = qobject_cast<QLineEdit *>(item(kPort)))
        port->setReadOnly(true);
    setItemText(kName, name);
    setItemText(kKey, text(work_.key, sizeof work_.key));
    setItemText(kTimeout, QString::number(work_.timeout));
    setItemText(kFactoryNumber, QString::number(work_.factoryNumber));
    setItemText(kPort, QString::number(ntohs(work_.port)));
    setItemText(kAddress, work_.address ? dottedAddress(work_.address) : QString());
    if (auto *enabled = qobject_cast<QCheckBox *>(item(kEnabled)))
        enabled->setChecked(work_.enabled != 0);
    // Address and port are enabled only while the device's enabled switch is on.
    enableAddress(work_.enabled != 0);
    // Runs after the address text is set, so the hint row and addressValid_ reflect the loaded
    // address.
    takeAddress();
    fillModels();
}

// Every model of the model table, the device's own selected (none when its code is not one
// of them).
void CGeneralPropertySheet::fillModels()
{
    auto *model = qobject_cast<QComboBox *>(item(kModel));
    if (!model)
        return;
    // The combo is filled only while empty, so later loads just reselect; each item's data is the
    // model code.
    if (model->count() == 0)
        for (const DeviceModel &row : deviceModels())
            model->addItem(xres::loadString(row.nameId, module()), QVariant::fromValue(row.code));
    // findData returns -1 for a code that is not in the table, which clears the selection.
    model->setCurrentIndex(model->findData(QVariant::fromValue(work_.modelCode)));
}

void CGeneralPropertySheet::takeAddress()
{
    auto *field = qobject_cast<QLineEdit *>(item(kAddress));
    if (!field)
        return;
    // The hint label is made once, and only when the page's layout is a QFormLayout that holds the
    // address field; otherwise only the tooltip carries the hint.
    if (!addressHint_) {
        const QString hint = xres::loadString(resources::ids::kAddressHint, module());
        field->setToolTip(hint);
        auto *form = qobject_cast<QFormLayout *>(handle()->layout());
        int row = -1;
        QFormLayout::ItemRole role;
        if (form)
            form->getWidgetPosition(field, &row, &role);
        // The hint goes in its own row directly under the address field.
        if (row >= 0) {
            addressHint_ = new QLabel(hint, handle());
            addressHint_->setObjectName(QStringLiteral("address_hint"));
            addressHint_->setWordWrap(true);
            form->insertRow(row + 1, QString(), addressHint_);
        }
    }
    // Only a parsed address reaches the working copy; bad text keeps the last good address there.
    const std::optional<uint32_t> address = addressOf(field->text());
    addressValid_ = address.has_value();
    if (address)
        work_.address = *address;
    // The hint row is shown only while the text doesn't parse.
    if (addressHint_) {
        auto *form = static_cast<QFormLayout *>(handle()->layout());
        int row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(addressHint_, &row, &role);
        form->setRowVisible(row, !addressValid_);
    }
}

void CGeneralPropertySheet::setInitialFocus()
{
    if (QWidget *name = item(kName))
        name->setFocus();
}

void CGeneralPropertySheet::enableAddress(bool enable)
{
    for (int id : {kAddress, kPort})
        if (QWidget *control = item(id))
            control->setEnabled(enable);
}

void CGeneralPropertySheet::controlChanged(int controlId)
{
    switch (controlId) {
    case kName:
        storeText(work_.name, itemText(kName));
        break;
    case kKey:
        storeText(work_.key, itemText(kKey));
        break;
    case kEnabled: {
        auto *enabled = qobject_cast<QCheckBox *>(item(kEnabled));
        // A missing checkbox counts as unchecked.
        work_.enabled = enabled && enabled->isChecked() ? 1 : 0;
        enableAddress(work_.enabled != 0);
        break;
    }
    case kModel: {
        auto *model = qobject_cast<QComboBox *>(item(kModel));
        // No selection, a missing combo or a non-positive code all end up as kNoModelCode.
        const int code = model && model->currentIndex() >= 0 ? model->currentData().toInt() : 0;
        work_.modelCode = code > 0 ? static_cast<uint32_t>(code) : kNoModelCode;
        break;
    }
    case kFactoryNumber: {
        const uint32_t n = number(itemText(kFactoryNumber));
        // Zero and unparsable text both store kFactoryNumberWhenEmpty, so the field never holds 0.
        work_.factoryNumber = n ? n : kFactoryNumberWhenEmpty;
        break;
    }
    case kAddress:
        takeAddress();
        break;
    case kTimeout: {
        const uint32_t n = number(itemText(kTimeout));
        // Same fallback as the factory number, but to the configuration's default timeout.
        work_.timeout = n ? n : DeviceConfiguration::kDefaultTimeout;
        break;
    }
    case kKeyFromFile:
        chooseKeyFile();
        break;
    default:
        break;
    }
}

bool CGeneralPropertySheet::isModified() const
{
    // Byte comparison of the whole structure: work_ starts as a copy of *block_, so any field set
    // to a different value counts as a change.
    return std::memcmp(&work_, block_, sizeof work_) != 0;
}

bool CGeneralPropertySheet::validate()
{
    // False only while the address field holds text that addressOf() rejects.
    return addressValid_;
}

bool CGeneralPropertySheet::save()
{
    // Copies the whole working copy at once; it always reports success.
    std::memcpy(block_, &work_, sizeof work_);
    return true;
}

void CGeneralPropertySheet::chooseKeyFile()
{
    QFileDialog box(handle(), xres::loadString(kKeyFileTitle, module()), QString(),
                    fileFilter(xres::loadString(kKeyFileFilter, module())));
    // Only an existing file can be picked, and a name typed without a suffix gets ".key".
    box.setFileMode(QFileDialog::ExistingFile);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setDefaultSuffix(QStringLiteral("key"));
    // Cancelling or picking nothing leaves the key untouched.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return;
    loadKeyFromFile(box.selectedFiles().first().toStdString());
}

void CGeneralPropertySheet::loadKeyFromFile(const std::string &path)
{
    // A nullopt from readDeviceKeyFile means the file was refused; the key is then left unchanged
    // and a warning is shown.
    const std::optional<std::string> key = readDeviceKeyFile(path);
    if (!key) {
        xMessageBox(handle(), xres::loadString(kKeyFileRefused, module()),
                    xres::loadString(kWarningCaption, module()), MbIcon::Warning);
        return;
    }
    // Showing it reports the change, which takes it into the working copy.
    setItemText(kKey, QString::fromStdString(*key));
    storeText(work_.key, QString::fromStdString(*key));
}
