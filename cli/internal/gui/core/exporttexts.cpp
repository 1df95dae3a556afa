/*
 * Turns one export record, or one media offer, into the texts of the data-copy page. The small
 * readers at the top fetch fields as text, number or object, so an absent field becomes an empty
 * value and its part of the line is dropped. Most functions then split on isMedia, since a shipped
 * copy and a download link go through different steps. exportDetails takes its payment row from
 * exportPayment, while exportStateLine words an awaited payment itself.
 */
#include "gui/core/exporttexts.h"

#include <cstdio>

#include "agent/agent.h"
#include "gui/core/format.h"
#include "gui/core/state.h"

namespace gui {

using nlohmann::json;

namespace {

std::string decimals2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string decimals1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string text(const json& rec, const char* key) { return agent::str(field(rec, key)); }
int64_t number(const json& rec, const char* key) { return agent::num(field(rec, key)); }
json object(const json& rec, const char* key) { return agent::asMap(field(rec, key)); }
bool isMedia(const json& d) { return text(d, "delivery") == "media"; }
// Cents to dollars, 1250 to 12.5; used for display and for the test against zero, with decimals2
// rounding back to whole cents.
double amount(const json& d) { return static_cast<double>(number(d, "amount_cents")) / 100; }

// Compares plain characters, so no locale takes part and the bytes of a multi-byte UTF-8 character
// don't count as space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// Works in two passes: line breaks become ", " first, then each run of white space shrinks to one
// space. "Sam Doe\r\n1  Quay" becomes "Sam Doe, 1 Quay". Trimming beforehand keeps a break at
// either end from leaving a stray comma.
std::string oneLineAddress(std::string_view address) {
  std::string joined;
  for (char c : trimmed(address)) {
    if (c == '\n') {
      if (!joined.empty() && joined.back() == '\r') joined.pop_back();  // one break, also when written CRLF
      joined += ", ";
    } else {
      joined += c;
    }
  }
  std::string out;
  bool inSpace = false;
  for (char c : joined) {
    if (isSpace(c)) {
      inSpace = true;
      continue;
    }
    // The space is written only once a further character follows, so the result neither starts nor
    // ends with one.
    if (inSpace && !out.empty()) out += ' ';
    inSpace = false;
    out += c;
  }
  return out;
}

// The JSON type decides: the integer 12 gives "12.00", the float 12.5 gives "12.50", and a string
// such as "12.50" passes through as sent. The caller adds the dollar sign.
std::string money(const json& value) {
  if (value.is_number_integer()) return agent::str(value) + ".00";
  if (value.is_number_float()) return decimals2(value.get<double>());
  return agent::str(value);
}

// The limits are powers of two but kB and MB are decimal: 1048575 bytes read "1048.6 kB" and one
// byte more reads "1.0 MB". From 1 GiB up the shared GiB format takes over.
std::string sizeLabel(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes < (int64_t{1} << 20)) return decimals1(b / 1000) + " kB";
  if (bytes >= (int64_t{1} << 30)) return agent::GiB(bytes);
  return decimals1(b / 1000000) + " MB";
}

std::string regionName(std::string_view code) {
  if (code == "EU") return "the European Union";
  if (code == "US") return "the United States";
  if (code == "other") return "elsewhere";
  return std::string(code);
}

// A medium goes by its name in the quote, or by the order's own medium when the quote has none. A
// count is added from 2 up, as in "photos · SSD × 2 to the European Union".
std::string exportTitle(std::string_view volumeName, const json& d) {
  std::string t(volumeName);
  if (!isMedia(d)) return t + " · download link";
  const json quote = object(d, "quote");
  std::string medium = text(quote, "name");
  if (medium.empty()) medium = text(d, "medium");
  t += " · " + medium;
  const int64_t units = number(quote, "units");
  if (units > 1) t += " × " + std::to_string(units);
  return t + " to " + regionName(text(d, "region"));
}

// The order of the checks matters: a shipping date on a media order outranks its state, so the
// tracking number shows whatever the state says. A state with no branch of its own ends as its
// title.
std::string exportStateLine(const json& d) {
  const std::string state = text(d, "state");
  const bool media = isMedia(d);
  const std::string shipped = text(d, "shipped_at");
  if (media && !shipped.empty()) return "Shipped " + when(shipped) + " · tracking " + text(d, "tracking");
  if (state == "awaiting_payment") {
    const std::string price = decimals2(amount(d));
    std::string line = media ? "Awaiting payment · $" + price + " · pay on the dashboard: "
                             : "Packed · $" + price + " to release the link · pay on the dashboard: ";
    line += text(d, "pay_url");
    if (media) line += " · the hub packs it once it is paid";
    return line;
  }
  const bool email = !text(d, "email").empty();
  if (state == "preparing") {
    if (media) return "Preparing · the hub is preparing the copy for writing; nothing to do on your side";
    const json progress = object(d, "progress");
    const std::string progressText = text(progress, "text");
    // Without a progress text the notes are skipped as well, and the e-mail promise joins the
    // first line instead of getting its own.
    if (progressText.empty()) return email ? "Preparing · an e-mail goes out when the link is ready" : "Preparing";
    std::string line = "Preparing · " + progressText;
    const json& notes = field(progress, "notes");
    if (notes.is_array()) {
      for (const json& n : notes) {
        // Empty notes are dropped so that they don't leave blank lines.
        const std::string note = agent::str(n);
        if (!note.empty()) line += "\n" + note;
      }
    }
    if (email) line += "\nAn e-mail goes out when the link is ready.";
    return line;
  }
  if (state == "ready") {
    if (media) return "Prepared, waiting to be written, verified and posted · the tracking number comes by e-mail";
    std::string line = "Ready";
    const int64_t bytes = number(d, "bytes");
    if (bytes > 0) {
      const json& parts = field(d, "parts");
      // A parts value that is not a list counts as 0 files, but the size is still shown.
      const int64_t n = parts.is_array() ? static_cast<int64_t>(parts.size()) : 0;
      line += " · " + sizeLabel(bytes) + " in " + std::to_string(n) + " file" + plural(n);
    }
    const std::string expires = text(d, "expires_at");
    if (!expires.empty()) line += " · the link works until " + when(expires);
    return line;
  }
  if (state == "failed") return "Failed · " + text(d, "error") + " · ask for it again, or write to support";
  if (state == "expired") return "Expired " + when(text(d, "expires_at")) + " · the files were deleted from the hub";
  return title(state);
}

// Rows come in display order, and an empty value gives no row. A media order is the exception:
// "Ships to" appears even without an address, as a dash.
Details exportDetails(const json& d) {
  Details out;
  const std::string created = text(d, "created_at");
  if (!created.empty()) out.emplace_back("Requested", when(created));
  const int64_t size = number(d, "size_bytes");
  if (size > 0) out.emplace_back("Volume size", agent::GiB(size));
  const std::string email = text(d, "email");
  const std::string payment = exportPayment(d);
  if (isMedia(d)) {
    const json quote = object(d, "quote");
    const json& total = field(quote, "total");
    // The total is tested as text so that a number and a string both count as present. It is shown
    // as quoted, not multiplied out here: 2 units at 60 with a total of 120 read "2 × $60.00 =
    // $120.00 all in".
    if (!agent::str(total).empty()) {
      const int64_t units = number(quote, "units");
      std::string price = units > 1 ? std::to_string(units) + " × $" + money(field(quote, "unit_price")) + " = $" +
                                          money(total) + " all in"
                                    : "$" + money(total) + " all in";
      const std::string includes = text(quote, "includes");
      if (!includes.empty()) price += " · " + includes;
      const std::string pricedOn = text(quote, "priced_on");
      if (!pricedOn.empty()) price += " · price list of " + pricedOn;
      out.emplace_back("Price", price);
    }
    const std::string address = oneLineAddress(text(d, "address"));
    out.emplace_back("Ships to", address.empty() ? "—" : address);
    if (!email.empty()) out.emplace_back("Receipt and tracking to", email);
    // Once the copy has shipped the payment row goes away. Before that it is present even when
    // exportPayment has nothing to say, with the invoice text in its place.
    if (text(d, "shipped_at").empty()) {
      out.emplace_back("Payment", payment.empty() ? "invoiced by e-mail; shipped once paid" : payment);
    }
    return out;
  }
  if (!email.empty()) out.emplace_back("Link goes to", email);
  if (!payment.empty()) out.emplace_back("Payment", payment);
  return out;
}

// An awaited payment is reported first, whatever the amount. After that an amount of zero or less
// gives "", and so does one that is neither waived nor dated as paid.
std::string exportPayment(const json& d) {
  const double a = amount(d);
  if (text(d, "state") == "awaiting_payment") {
    return "awaiting payment of $" + decimals2(a) + " · pay on the dashboard: " + text(d, "pay_url");
  }
  if (a <= 0) return "";
  const std::string by = text(d, "paid_by");
  // The colon keeps the prefix exact: "waived:" with a suffix matches, a longer word that merely
  // starts with "waived" does not.
  if (by == "waived" || by.starts_with("waived:")) return "$" + decimals2(a) + " waived";
  const std::string at = text(d, "paid_at");
  if (!at.empty()) return "$" + decimals2(a) + " paid " + when(at);
  return "";
}

// The opening note of a shipped copy comes before the link's commands. A record with neither a
// shipping date nor a link gives "", even if it carries command text.
std::string exportCommands(const json& d) {
  if (!text(d, "shipped_at").empty()) return trimmed(text(d, "open_note"));
  if (text(d, "link").empty()) return "";
  return trimmed(text(d, "next"));
}

// Collects the parts that have a value and joins them afterwards, so no separator is left over
// when one is absent. Prices are printed as sent, without money(), so a currency sign must already
// be in them.
std::string mediaOptionLine(const json& o) {
  std::vector<std::string> parts;
  const std::string each = text(o, "unit_price");
  if (!each.empty()) parts.push_back(each + " each");
  const int64_t packs = number(o, "packs");
  if (packs > 0) {
    const json pack = object(o, "pack");
    parts.push_back(std::to_string(packs) + " pack(s) of " + std::to_string(number(pack, "units")) +
                    " at " + text(pack, "price"));
  }
  for (const char* key : {"includes", "note"}) {
    std::string t = text(o, key);
    if (!t.empty()) parts.push_back(std::move(t));
  }
  std::string line;
  for (const auto& p : parts) line += (line.empty() ? "" : " · ") + p;
  return line;
}

// A count of 1, or none, leaves the name bare.
std::string mediaOptionName(const json& o) {
  std::string name = text(o, "name");
  if (const int64_t units = number(o, "units"); units > 1) name += " × " + std::to_string(units);
  return name;
}

}  // namespace gui
