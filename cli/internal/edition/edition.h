// What depends on the edition the program was built as (hosted or self-hosted):
// names, directories, the enrolment-link scheme and the rewriting of command texts.
#pragma once

#include <string>
#include <string_view>

namespace edition {

enum class Kind { Hosted, SelfHosted };

// The edition this program was built as.
Kind Current();
bool SelfHosted();

std::string ProductName();
std::string AgentSocketDir();
std::string ConfigDirName();
std::string KeyDir();
std::string CommandName();
std::string LinkScheme();

// Whether text is an enrolment link of either scheme (trimmed, any case).
bool EnrolLink(std::string_view text);

// Text as the current edition shows it.
std::string CommandText(std::string_view text);
// The same for a given edition, so both rule sets can be tested in one build.
std::string CommandTextFor(Kind kind, std::string_view text);

// The control-plane addresses that self-hosted command texts exchange.
std::string HostedControlPlane();
std::string SelfHostedExampleControlPlane();

using Rule = bool (*)(std::string_view);
// Replaces each occurrence of old that the rules accept; the rules see the
// input as given. A null start rule accepts everything.
std::string replaceWord(std::string_view text, std::string_view old, std::string_view repl,
                        Rule endRule, Rule startRule = nullptr);

bool isNameByte(unsigned char c);
bool commandWordStarts(std::string_view before);
bool commandWordEnds(std::string_view after);

}  // namespace edition
