// Choosing a backend by the text the command line gives for it: NAME or NAME:ARGUMENT, looked
// up in one table of kinds per interface. The same table gives the forms --help shows and the
// "unknown ... (use ...)" error, so a new backend is one row (and the file that opens it).
#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat {

enum class Argument {
    NONE,     // NAME alone
    OPTIONAL, // NAME or NAME:ARGUMENT
    REQUIRED, // NAME:ARGUMENT
};

template <class Backend> struct BackendKind {
    // NAME; null: any text that names no other kind, handed over whole (a device path).
    const char *name;
    Argument argument;
    // Opens the backend from the ARGUMENT (empty when there is none). On failure null, with
    // error saying why.
    std::unique_ptr<Backend> (*open)(const std::string &argument, std::string &error);
    const char *usage; // the form as --help and the errors show it: "tcp:HOST:PORT"
};

// What the errors call the interface, and whether a failed open is reported as
// "cannot open WHAT 'GIVEN': WHY" (true) or with the opener's own text (false).
struct BackendFamily {
    const char *what; // "jig ports"
    bool name_in_failure;
};

// The usage forms of the kinds as a list: "A, B or C".
template <class Backend> std::string usage_list(std::span<const BackendKind<Backend>> kinds) {
    std::string out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (i) out += i + 1 == kinds.size() ? " or " : ", ";
        out += kinds[i].usage;
    }
    return out;
}

// Opens the backend `given` names. On failure null, with error naming the interface and the
// text given: "unknown WHAT 'GIVEN' (use ...)", "WHAT 'GIVEN' wants the form ...", or the
// opener's reason.
template <class Backend>
std::unique_ptr<Backend> open_backend(std::span<const BackendKind<Backend>> kinds,
                                      const BackendFamily &family, const std::string &given,
                                      std::string &error) {
    const size_t colon = given.find(':');
    const std::string name = given.substr(0, colon);
    const bool has_argument = colon != std::string::npos;
    const std::string argument = has_argument ? given.substr(colon + 1) : "";
    const BackendKind<Backend> *chosen = nullptr, *any_text = nullptr;
    for (const BackendKind<Backend> &k : kinds) {
        if (!k.name) any_text = &k;
        if (!k.name || name != k.name) continue;
        if (k.argument == Argument::NONE && has_argument) continue;
        chosen = &k;
        break;
    }
    std::string why;
    std::unique_ptr<Backend> b;
    if (chosen) {
        // "NAME:" with nothing after it is no argument and no NAME alone either.
        if ((chosen->argument == Argument::REQUIRED || has_argument) && argument.empty()) {
            error = std::string(family.what) + " '" + given + "' wants the form " + chosen->usage;
            return nullptr;
        }
        b = chosen->open(argument, why);
    } else if (any_text) {
        b = any_text->open(given, why);
    } else {
        error = "unknown " + std::string(family.what) + " '" + given + "' (use " +
                usage_list(kinds) + ")";
        return nullptr;
    }
    if (!b)
        error = family.name_in_failure
                    ? "cannot open " + std::string(family.what) + " '" + given + "': " + why
                    : why;
    return b;
}

// The rows of `first`, then those of `second`: a table of a lower layer with rows added.
template <class Backend>
std::vector<BackendKind<Backend>> with_rows(std::span<const BackendKind<Backend>> first,
                                            std::span<const BackendKind<Backend>> second) {
    std::vector<BackendKind<Backend>> out(first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

} // namespace plat
