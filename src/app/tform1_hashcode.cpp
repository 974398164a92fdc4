// "Save code" and "Files": the hashcode box to a file, and the names it holds.
#include "tform1.h"

#include "dialog_services.h"
#include "eight_bit_text.h"
#include "files_listing.h"
#include "save_code.h"
#include "tlistbox.h"
#include "tmemo.h"

#include <QDir>

namespace orvanta {

namespace {
constexpr auto kCodeFileName = "uploaded.txt";
}

void TForm1::Button6Click(QObject*) {
    SaveCodeFile(QDir::current().filePath(QString::fromUtf8(kCodeFileName)), Memo2->Text());
}

void TForm1::Button9Click(QObject*) {
    QStringList boxLines;
    for (const std::string& line : Memo2->Lines())
        boxLines << FromEightBit(line);
    ListBox1->Assign(boxLines);

    std::vector<std::string> workList;
    for (const QString& line : ListBox1->Items())
        workList.push_back(ToEightBit(line));
    dialogs_.showMessage(FilesListing(workList, settings_.hashcodeAlphabet));
}

} // namespace orvanta
