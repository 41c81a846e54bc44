#pragma once
// The minimum scale a chart is reduced to until the user stores another.

constexpr double kDefaultMinScale = 0.6;
