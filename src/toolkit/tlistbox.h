#pragma once

#include <QListWidget>
#include <QStringList>

namespace orvanta {

// A list of text lines; reading an index outside it raises the toolkit's list error.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    int Count() const { return count(); }
    QString Item(int index) const;
    QStringList Items() const;
    void Add(const QString& line);
    void Delete(int index);
    void Clear() { clear(); }
    // Replaces every entry in one update.
    void Assign(const QStringList& lines);
    int ItemIndex() const;
};

} // namespace orvanta
