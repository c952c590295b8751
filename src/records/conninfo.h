// PostgreSQL connection strings as the station and kvb-records take them: recognised, checked
// before any connection (one libpq cannot parse, or cannot use, is a bad command line), and
// never shown with their password.
#pragma once
#include <string>

namespace records {

// True when text names a PostgreSQL server: a postgresql:// or postgres:// URI or a libpq
// "key=value" connection string.
bool looks_like_conninfo(const std::string &text);
// Parses the connection string as libpq would and checks the options libpq takes only in one
// form (a port number, a whole number of seconds, one of a few words), which it would refuse
// at every connection; false with a message saying why (its password never in it).
bool check_conninfo(const std::string &conninfo, std::string &error);
// The connection string as libpq parsed it, without its password, for messages.
std::string redacted_conninfo(const std::string &conninfo);
// The text with every password a connection string in it holds shown as "***": a URI's
// user:PASSWORD@ and ?password=, and password=... of the key=value form, quoted or not. For a
// message about a string that cannot be parsed; `conninfo`, when given, is that string: its
// password is masked also where the message quotes it alone.
std::string masked_passwords(const std::string &text, const std::string &conninfo = "");

} // namespace records
