#pragma once
#include <QByteArray>

class QWidget;

// Builds the widget tree of a Qt Designer document: the widgets, layouts, spacers, tab
// pages, combo box items, properties and tab order that dialog templates use. Unknown
// widget classes become plain widgets; unknown properties are ignored.
QWidget *loadUiDocument(const QByteArray &document, QWidget *parent);
