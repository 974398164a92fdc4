#include "stand_in_service.h"

namespace orvanta {

namespace {

ServedAnswer HtmlPage(std::string page) {
    return ServedAnswer{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(page)};
}

} // namespace

const std::string StandInService::kForm =
    "<form id=\"ulform\" enctype=\"multipart/form-data\" method=\"post\" "
    "action=\"/upload.php?sid=AbCd123456\"><input type=file name=\"upload[]\"></form>";

std::string StandInService::FormPage() {
    return "<html><body>" + kForm + "</body></html>";
}

std::string StandInService::AnswerPage(const std::vector<std::string>& payloads) {
    std::string page = "<html><body><script>";
    for (const std::string& payload : payloads)
        page += "window.parent.set_download_links('" + payload + "');\n";
    return page + "</script></body></html>";
}

StandInService::StandInService(std::string startPage)
    : startPage_(HtmlPage(std::move(startPage))),
      http_([this](const ServedRequest& request) { return answer(request); }) {}

void StandInService::setStartPage(ServedAnswer page) {
    const std::lock_guard lock(mutex_);
    startPage_ = std::move(page);
}

void StandInService::setAnswer(std::string page) {
    setAnswer(HtmlPage(std::move(page)));
}

void StandInService::setAnswer(ServedAnswer answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

int StandInService::posts() const {
    int posts = 0;
    for (const ServedRequest& request : http_.requests())
        posts += request.method == "POST";
    return posts;
}

ServedAnswer StandInService::answer(const ServedRequest& request) {
    const std::lock_guard lock(mutex_);
    return request.method == "POST" ? answer_ : startPage_;
}

} // namespace orvanta
