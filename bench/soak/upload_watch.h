#pragma once

#include <QObject>
#include <QString>
#include <map>

namespace orvanta {
class TForm1;
}

// What the upload road did for each queued file, seen from outside the window: the posts that
// left with it, the error boxes shown while it headed the queue, and the answers to its posts.
class UploadWatch : public QObject {
public:
    struct Record {
        int posts = 0;
        int errors = 0;
        // An answer page of the service without the answer marker: the road drops the file.
        int answersWithoutMarker = 0;
        // An answer whose payload was cut short: its pair may hold a broken link.
        int cutAnswers = 0;
    };

    explicit UploadWatch(orvanta::TForm1& form);

    void begin();
    // An error box shown now: it belongs to the file at the head of the queue, if any.
    void errorShown();
    Record record(const QString& path) const;

private:
    void titleChanged(const QString& title);
    void documentComplete();

    orvanta::TForm1& form_;
    QString posting_; // the file of the post that was sent last
    std::map<QString, Record> records_;
};
