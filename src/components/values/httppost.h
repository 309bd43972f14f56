// "Http Post": sends form data to a web server. The server is a bare host name or IPv4
// address and the page printable ASCII without blanks; names and values are form-encoded.
// Ok tells that a response arrived.
#pragma once
#include <string>

namespace values {
// The server port of every post (80 unless a test or `qvtool eval --http-port` sets another).
void SetHttpPostPort(int port);
int HttpPostPort();
// Whether a text is a bare host name (letters, digits, '-' and '.') or a dotted IPv4 address.
bool IsBareHost(const std::string& host);
}  // namespace values
