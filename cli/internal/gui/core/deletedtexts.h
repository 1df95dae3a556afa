// The texts of the deleted volumes page: which records an answer holds and
// what each row says under the volume's name. No display needed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace gui {

// The deleted volumes of a volumes.deleted.list answer: its "volumes" when
// that is a list, else the answer itself when it is a list, else none.
nlohmann::json deletedList(const nlohmann::json& answer);

// "2 GiB · deleted 3 days ago · <destroy_after>" of one record; a record
// that is not an object reads as an empty one.
std::string deletedSubtitle(const nlohmann::json& record);

}  // namespace gui
