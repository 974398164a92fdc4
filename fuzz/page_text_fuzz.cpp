// The upload road's text steps on any page text: the action-path scrape, the link harvest and
// the name line, and the status-text rewrite. Each result is checked against the step's rule,
// restated here with plain string searches.
#include "action_path.h"
#include "hashcode_codec.h"
#include "link_harvest.h"
#include "path_parts.h"
#include "status_text.h"
#include "upload_texts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace orvanta;

constexpr std::string_view kHost = "files.orvanta.example:8642";
constexpr std::string_view kBrandWord = "orvanta";

void Require(bool holds) {
    if (!holds)
        std::abort();
}

// The 25 characters after the first form marker; from the marker's length on when it is absent.
void CheckScrape(std::string_view page) {
    const std::string edit = ScrapeActionPath(page);
    const size_t marker = page.find(FormMarker);
    Require(HasUploadForm(page) == (marker != std::string_view::npos));
    const size_t from =
        marker == std::string_view::npos ? FormMarker.size() - 1 : marker + FormMarker.size();
    const std::string_view path =
        from < page.size() ? page.substr(from, size_t(ActionPathLength)) : std::string_view();
    Require(edit == std::string(path) + std::string(UploadActionSuffix));
    Require(edit.size() <= size_t(ActionPathLength) + UploadActionSuffix.size());
}

// The id runs from the first apostrophe to the next colon; the name comes after the colon
// before it and stops short of the first bar; the link is made of exactly these.
void CheckHarvest(std::string_view page) {
    const HarvestedLink harvested = HarvestAnswer(page, kHost);
    const size_t apostrophe = page.find('\'');
    const std::string_view payload =
        apostrophe == std::string_view::npos ? page : page.substr(apostrophe + 1);
    const size_t colon = payload.find(':');
    const std::string_view id =
        colon == std::string_view::npos ? std::string_view() : payload.substr(0, colon);
    Require(harvested.link ==
            "http://" + std::string(kHost) + "/" + std::string(id) + "/download/" + harvested.name);
    Require(harvested.name.find('|') == std::string::npos);
    Require(payload.find(harvested.name) != std::string_view::npos);
    if (page.find('|') == std::string_view::npos)
        Require(harvested.name.empty());

    Require(HashcodeDecodeTwice(HashcodeEncodeTwice(harvested.link)) == harvested.link);
}

// The name line holds what follows the queue entry's last "/"; "\" and ":" are ordinary there.
void CheckNameLine(std::string_view path) {
    const std::string_view name = FileNamePart(path);
    Require(path.ends_with(name));
    Require(name.find('/') == std::string_view::npos);
    Require(name.size() == path.size() || path[path.size() - name.size() - 1] == '/');
    Require(HashcodeDecodeTwice(HashcodeEncodeTwice(name)) == name);
}

// Only ever shortens: the brand word is longer than its replacement and the host label goes.
void CheckStatusText(std::string_view text) {
    const std::string shown = RewriteStatusText(std::string(text), kBrandWord, kHost);
    Require(shown.size() <= text.size());
    if (text.find(kBrandWord) == std::string_view::npos &&
        text.find("http://files.") == std::string_view::npos)
        Require(shown == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    CheckScrape(page);
    CheckHarvest(page);
    CheckStatusText(page);
    // The page's last line stands in for the queue entry, so that paths with separators come up.
    const size_t lineEnd = page.rfind('\n');
    CheckNameLine(lineEnd == std::string_view::npos ? page : page.substr(lineEnd + 1));
    return 0;
}
