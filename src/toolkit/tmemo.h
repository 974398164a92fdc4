#pragma once

#include <QPlainTextEdit>
#include <string>
#include <vector>

namespace orvanta {

// A multi-line text box holding 8-bit text. What the program sets is kept byte for byte (the
// text document would turn a no-break space into a space and every break into one kind), and
// is what Text() gives back until the user edits the box; what the user types or pastes is
// read back with CR LF line breaks, whatever breaks were pasted. A box that is hidden lays out
// its text only when it is shown: a captured page of several MiB on one line costs the text
// document seconds. Tab leaves the box instead of typing a tab.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    // The text as set, without a copy: a captured page may be several MiB.
    const std::string& Text() const { return text_; }
    void setText(const std::string& text);
    std::vector<std::string> Lines() const;
    // The lines, one after another with CR LF between them.
    void setLines(const std::vector<std::string>& lines);
    // Puts the line on a line of its own at the end of the text.
    void AddLine(const std::string& line);
    void Clear();

    void setWordWrap(bool wrap);
    void setVisible(bool visible) override;

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void showText();
    void userEdited();

    std::string text_;
    bool showing_ = false;    // the document is being set from text_, not edited by the user
    bool shownStale_ = false; // the document still shows an older text_
};

} // namespace orvanta
