#pragma once

#include <QPlainTextEdit>
#include <string>
#include <vector>

// A multi-line text box holding 8-bit text with CR LF line breaks, whatever breaks were pasted.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    std::string Text() const;
    void setText(const std::string& text);
    std::vector<std::string> Lines() const;
    // Puts the line on a line of its own at the end of the text.
    void AddLine(const std::string& line);
    void Clear();

    void setWordWrap(bool wrap);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};
