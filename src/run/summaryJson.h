// The JSON of a run's summary that JSON Lines and the library's summary share: the statistics of
// each column and the events, with the members every line that holds an event has.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "text/json.h"
#include "report/columnSummary.h"
#include "analysis/row.h"
#include "report/events.h"

// The summary's "indicators" object: each column's count of measured frames, min, max and mean.
std::string indicatorsJson(const std::array<ColumnSummary, COLUMN_COUNT>& stats);

// The members an event has in every line that holds one: detector, first and last frame, start and
// end as HH:MM:SS.mmm and in seconds, duration in seconds, the peak value (null for flags) and the
// confidence.
void addEventMembers(JsonObject& o, const Event& e, double fps);

// The events as a JSON array for the JSON Lines summary, each with the members above.
std::string eventsJson(const std::vector<Event>& events, double fps);
