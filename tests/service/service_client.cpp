#include "service_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace orvanta::service {

std::string ClientBody(const std::string& fileName, const std::string& bytes,
                       const std::string& boundary) {
    std::string body = "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"upload[]\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: text/html\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    body.push_back('\0');
    return body;
}

std::string ClientContentType(const std::string& boundary) {
    return "multipart/form-data; boundary=" + boundary;
}

std::string FreshUploadPath(TestClient& client) {
    const auto page = client.get("/upload_page.php");
    if (!page || page->status != 200)
        throw std::runtime_error("no upload page");
    static const std::regex kForm(
        R"re(<form id="ulform" enctype="multipart/form-data" method="post" action="(/upload\.php\?sid=[A-Za-z0-9]{10})&amp;action=upload">)re");
    std::smatch match;
    if (!std::regex_search(page->body, match, kForm))
        throw std::runtime_error("no upload form in " + page->body);
    return match[1].str() + "&action=upload";
}

Harvest HarvestLikeTheClient(const std::string& page) {
    std::string rest = page.substr(std::min(page.size(), page.find('\'') + 1));
    Harvest harvest;
    harvest.id = rest.substr(0, rest.find(':'));
    rest.erase(0, rest.find(':') + 1);
    rest.erase(0, rest.find(':'));
    harvest.name = rest.substr(1, rest.find('|') - 1);
    return harvest;
}

std::string Upload(TestClient& client, const std::string& fileName, const std::string& bytes) {
    const auto answer =
        client.post(FreshUploadPath(client), ClientBody(fileName, bytes), ClientContentType());
    return answer && answer->status == 200 ? answer->body : std::string();
}

std::string RawReply::head() const {
    return bytes.substr(0, bytes.find("\r\n\r\n"));
}

std::string RawReply::body() const {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

RawReply RawExchange(int port, const std::string& request, std::chrono::milliseconds quiet,
                     bool closeSending) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawReply reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        if (closeSending)
            ::shutdown(fd, SHUT_WR);
        char buffer[65536];
        for (;;) {
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, int(quiet.count())) == 0) {
                reply.wentQuiet = true;
                break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.bytes.append(buffer, std::size_t(n));
            ++reply.reads;
        }
    }
    ::close(fd);
    return reply;
}

std::string AllByteValues(int repeats) {
    std::string bytes;
    for (int r = 0; r < repeats; ++r)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(char(value));
    return bytes;
}

} // namespace orvanta::service
