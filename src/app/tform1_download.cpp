// "Download" and "Select Download Dir": the hashcode's files into the download folder.
#include "tform1.h"

#include "dialog_services.h"
#include "download_report.h"
#include "download_target.h"
#include "download_texts.h"
#include "eight_bit_text.h"
#include "fetch_url_to_file.h"
#include "hashcode_codec.h"
#include "hashcode_pairs.h"
#include "part_file.h"
#include "tlabel.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "transfer_settings_of.h"

#include <QDir>

namespace orvanta {

void TForm1::Button7Click(QObject*) {
    dialogs_.showMessage(QString::fromUtf8(PreparingMessage));
    QStringList boxLines;
    for (const std::string& line : Memo2->Lines())
        boxLines << FromEightBit(line);
    ListBox1->Assign(boxLines);

    // The run's own client: its fetches share connections, and nothing else does.
    TransferClient client(TransferSettingsOf(settings_));

    const auto decoded = [this](size_t index) {
        return HashcodeDecodeTwice(ToEightBit(ListBox1->Item(int(index))),
                                   settings_.hashcodeAlphabet);
    };
    std::vector<NotDownloaded> missing;
    // The list's length is read again for every pair: a handler run inside a fetch may refill it.
    for (size_t pair = 0; pair < HashcodePairCount(size_t(ListBox1->Count())); ++pair) {
        const std::string name = decoded(NameLineIndex(pair));
        if (HoldsControlCharacter(name)) {
            missing.push_back({FromEightBit(name), QString::fromUtf8(ControlCharacterReason)});
            continue;
        }
        // A file of that name would be taken for another download's part file.
        if (PartFile::IsPartOrRecordName(NamePart(name))) {
            missing.push_back({FromEightBit(name), QString::fromUtf8(PartNameReason)});
            continue;
        }
        Label7->setCaption(FromEightBit(name));
        // Each file is fetched twice, the folder and both entries read anew for the second; the
        // file is placed when either fetch wrote it.
        bool placed = false;
        QString reason;
        for (int pass = 0; pass < 2; ++pass) {
            const QString target =
                DownloadTargetPath(QDir::currentPath(), decoded(NameLineIndex(pair)));
            const std::optional<DownloadFailure> failure = FetchUrlToFile(
                decoded(LinkLineIndex(pair)), ToEightBit(target), Label6, Gauge1, client);
            placed = placed || !failure;
            if (failure)
                reason = failure->reason;
        }
        if (!placed)
            missing.push_back({FromEightBit(name), reason});
    }
    dialogs_.showMessage(ClosingMessage(missing));
}

void TForm1::Button8Click(QObject*) {
    const std::optional<QString> folder =
        dialogs_.chooseFolder(this, QString::fromUtf8(FolderPrompt), QString::fromUtf8(FolderRoot));
    if (folder)
        QDir::setCurrent(*folder); // a folder that cannot be made current leaves the old one
}

} // namespace orvanta
