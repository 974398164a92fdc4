#include "tlistbox.h"

#include "toolkit_failure.h"
#include "toolkit_texts.h"

#include <string>

namespace orvanta {

namespace {

[[noreturn]] void OutOfBounds(int index) {
    throw ToolkitError(ToolkitFailureKind::ListIndex,
                       QString::fromUtf8(ListIndexMessage).arg(index).toStdString());
}

} // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
}

QString TListBox::Item(int index) const {
    if (index < 0 || index >= count())
        OutOfBounds(index);
    return item(index)->text();
}

QStringList TListBox::Items() const {
    QStringList lines;
    lines.reserve(count());
    for (int i = 0; i < count(); ++i)
        lines << item(i)->text();
    return lines;
}

void TListBox::Add(const QString& line) {
    addItem(line);
}

void TListBox::Delete(int index) {
    if (index < 0 || index >= count())
        OutOfBounds(index);
    delete takeItem(index);
}

void TListBox::Assign(const QStringList& lines) {
    setUpdatesEnabled(false);
    clear();
    addItems(lines);
    setUpdatesEnabled(true);
}

int TListBox::ItemIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.front());
}

} // namespace orvanta
