#pragma once
// The frame-time statistics of one recording, as the front-end shows them: rate percentiles,
// slowest-frame averages, time-weighted lows, extremes, per-second frame counts, the
// frame-to-frame change histogram and the stutter breakdown. Two modes over the same frame times
// (milliseconds, single precision): frame-time mode reports milliseconds, FPS mode reports rates
// (1000 / frame time). Positions are exact integer ranks (ceil(k * len / 1000) for a fraction of
// k thousandths), so both modes read the same frame for the same statistic. The totals the
// record divides by (the average, the time-weighted lows' target, the slowest-frame averages)
// are summed in double precision, so they do not drift with the recording's length; the total
// of all samples in eight lanes (sample i in lane i mod 8, the lanes added in order). The
// per-second counts' window is a second less 2^-23 of it, the resolution of a second of
// single-precision frame times. Results are reproducible to the bit.
//
// Pure functions; any thread. The computation makes its own copies. A recording of 65,536 frames
// or more is taken in parts on up to seven threads (the calling one and workers kept for the
// process's life, parked between calls, never more than the machine's hardware threads; a call
// made while another has the workers takes its parts on its own thread, in order): the ordered
// total; the total in lanes with the bucket tables; and, in two to eight ranges of the recording
// (one per 65,536 frames), the bucket counts, the per-second counts, and the stutter breakdown,
// which waits for the ordered total (its window follows from it). Each part keeps its own order
// of additions, so the results are those of one thread. The time-weighted lows need
// the total of all frame times in descending order: a long recording is ordered only as far as
// the statistics read it, and its total is taken bucket by bucket (see descending_sum); a short
// one, or one holding a value that is not a positive normal number, is sorted whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::frametime {

struct StutteringData {
  float smooth_percent = 0, low_percent = 0, stuttering_percent = 0;
  float smooth_total = 0, low_total = 0, stuttering_total = 0;  // seconds
  friend bool operator==(const StutteringData&, const StutteringData&) = default;
};

// Present when the game rendered clearly more frames than the display showed.
struct DisplayLimit {
  float rendered_fps = 0, displayed_fps = 0;
  friend bool operator==(const DisplayLimit&, const DisplayLimit&) = default;
};

struct FrameStatistics {
  float p99 = 0, p95 = 0, avg = 0, median = 0, p5 = 0, p1 = 0;
  float one_percent_avg = 0, one_percent_integral = 0;
  float p0dot2 = 0, p0dot1 = 0;
  float zero_dot_two_percent_avg = 0, zero_dot_two_percent_integral = 0;
  float zero_dot_one_percent_avg = 0, zero_dot_one_percent_integral = 0;
  float min = 0, max = 0;
  std::uint64_t samples = 0;
  std::array<std::uint64_t, 5> variance{};  // changes < 2, < 4, < 8, < 16 ms, and the rest
  StutteringData stuttering_data;
  std::optional<DisplayLimit> display_limit;
};

// The computation fails when a frame time is not a number (frame times cannot be ordered) or a
// time-weighted low finds no frame (only with such values).
enum class StatisticsError : std::uint8_t { NotANumber };

// pos(k, len) = min(len - 1, ceil(k * len / 1000)) in integers, for a fraction of k thousandths;
// 0 for len 0.
[[nodiscard]] std::size_t position(std::uint32_t per_mille, std::size_t len);

// `segment_ends`: strictly increasing sample positions, the last equal to samples.size().
[[nodiscard]] std::expected<FrameStatistics, StatisticsError> compute_statistics(
    std::span<const float> samples, std::span<const std::size_t> segment_ends, bool use_fps);

// The per-second frame counts of every segment (the frames of the second up to a frame, from a
// segment's first full second on) as a histogram: element c tells how often c frames were
// counted; empty when no segment lasts a second. Taken in `parts` consecutive parts of the
// samples, each walked on its own (compute_statistics walks two on two threads), with what one
// walk over the samples gives.
[[nodiscard]] std::vector<std::uint32_t> second_count_histogram(std::span<const float> samples,
                                                                std::span<const std::size_t> segment_ends,
                                                                std::size_t parts);

// One baseline per frame: the mean of the last frames (the window grows with the square root of
// the mean frame time) with single spikes taken out; the first frame's is not a number.
[[nodiscard]] std::vector<float> rolling_baseline(std::span<const float> frame_times);
// `frame_times` holds at least one frame.
[[nodiscard]] StutteringData stutter_breakdown(std::span<const float> frame_times);

// The single-precision sum of the samples from -0 in descending order, as summing them sorted
// gives it (the time-weighted lows' total); not a number when a sample is not one.
[[nodiscard]] float descending_sum(std::span<const float> samples);

// `sum` after `value` is added to it `count` times in single precision, bit for bit what the plain
// loop gives, in time that grows with the number of binades the sum passes through rather than
// with `count`. For a positive `value`, and a `sum` that is positive or zero.
[[nodiscard]] float add_repeatedly(float sum, float value, std::uint64_t count);

// Largest first; equal values keep their order. False (and `values` unspecified) when a value is
// not a number and there are two or more.
[[nodiscard]] bool sort_descending(std::span<float> values);

// The record as the front-end reads it; members in declaration order, non-finite floats null.
[[nodiscard]] std::string to_json(const FrameStatistics& statistics);
[[nodiscard]] std::string to_json(const StutteringData& stuttering);

// The per-frame series of a recording the statistics are taken from (milliseconds): the CPU
// frame duration is cpu_busy[i] + cpu_wait[i] when cpu_wait is at least as long as cpu_busy,
// else cpu_busy[i]; a frame with a displayed time above 0 reached the screen; a frame whose flag
// is 0 is left out and ends a segment (frames past the flags' end count as flagged).
struct RecordingFrames {
  std::span<const float> cpu_busy;
  std::span<const float> cpu_wait;
  std::span<const float> displayed_time;
  std::span<const std::uint8_t> flags;
};

// The samples (displayed times when at least two frames were displayed, else CPU frame
// durations), their segments, the statistics, and the display limit.
[[nodiscard]] std::expected<FrameStatistics, StatisticsError> compute_recording_statistics(
    const RecordingFrames& frames, bool use_fps);

}  // namespace vexa::frametime
