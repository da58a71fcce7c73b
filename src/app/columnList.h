// The column list as JSON, for programs that read lumaqc's outputs (`lumaqc --columns`): one object
// per indicator in log order, named as in JSON Lines and in the log header, with its value kind and
// the guide's unit and worse direction, all from the library's column descriptors.
#pragma once

#include <string>

// A JSON array, one object per line, ending in a newline.
std::string columnsJson();
