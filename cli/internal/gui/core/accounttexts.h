// The texts the Account & engine page computes from agent records: the
// room sentence, the token rows, the plan card's lines, the engine folder,
// the appliance image check, the log dialog and the close dialog. They read
// records by key and never fail: a missing or mistyped key reads as 0, the
// empty text or not set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gui {

// "The engine: 4 cores, 8 GB; this computer: ..." from a hardware record.
std::string roomText(const nlohmann::json& hw);

// The plan's name: "Team plan" from the account record's plan, else the
// auth record's tenant when that is no e-mail address, else "Your plan".
std::string planName(const nlohmann::json& account, const nlohmann::json& auth);
// The plan card: "Team plan · 2048 GiB", the bar's fraction (a capacity
// below 1 counts as 1) and "... used, locked history included · mail".
std::string planLine(const std::string& planName, int64_t capacityBytes);
double usageFraction(int64_t usedBytes, int64_t capacityBytes);
std::string usedLine(int64_t usedBytes, const std::string& email);
// "Account <state>. <detail>", or "" for an active account.
std::string accountStateNote(const nlohmann::json& account);

// What the secret of an auth.enroll_code reply is shown as: "another
// computer (enrolment code, one use, valid until <when>)".
std::string enrolmentName(const nlohmann::json& reply);

// The tokens of an auth.tokens.list answer: its "tokens" when that is a
// list, else the answer itself when it is a list, else none.
nlohmann::json tokenList(const nlohmann::json& answer);
// Whether the account page lists a token: a record whose state is
// "active" or empty.
bool tokenListed(const nlohmann::json& token);
// A host name cut at its first dot.
std::string shortHost(std::string_view host);

enum class TokenOwner { Other, ThisApp, ThisCommand };
// The app's token is the one whose id the auth record names; the command
// line's is labelled "cli:" and this computer's short host name.
TokenOwner tokenOwner(const nlohmann::json& token, const nlohmann::json& auth, const std::string& shortHostName);
std::string tokenName(const nlohmann::json& token, TokenOwner owner);
std::string tokenCreated(const nlohmann::json& token);
std::string tokenExpires(const nlohmann::json& token);

// "Engine folder: /path · 412 GB free of 1000 GB" from a hardware record.
std::string engineFolderText(const nlohmann::json& hw);
// Whether the hardware record has an engine folder to show.
bool hasEngineFolder(const nlohmann::json& hw);

struct Confirmation {
  std::string heading, body, go;
};
// The confirmation before the engine folder moves from current to chosen.
Confirmation moveFolderConfirmation(bool running, int64_t filesBytes, const std::string& chosen,
                                    const std::string& current);

// The appliance image row after appliance.image.check answered.
struct ImageCheck {
  std::string text;
  bool offerUpdate = false;
};
ImageCheck imageCheckText(const nlohmann::json& reply);

// The log dialog's text: every item of the answer's lines, each ending in
// a line feed.
std::string logText(const nlohmann::json& answer);

// The close dialog's body; the keep-the-data part only when it is offered.
std::string closeBody(bool preservable);

// The context an error report is sent with.
nlohmann::json reportContext(const std::string& version);

}  // namespace gui
