// Freehand ink: raw points smoothed into stroke points, a filled outline around them whose
// half-width follows the pressure (recorded or derived from speed), and compact SVG path data of
// quadratic segments. Pure arithmetic.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norv::canvas::freehand {

struct Vec {
  double x = 0, y = 0;
};

struct InputPoint {
  double x = 0, y = 0;
  std::optional<double> pressure;
};

struct StrokePoint {
  Vec point, vector;
  double pressure = 0.5, distance = 0, running_length = 0;
};

using Easing = double (*)(double);
double linear(double t);
double ease_out_quad(double t);
double ease_out_cubic(double t);

struct EndSettings {
  // 0: none; nullopt: automatic (the larger of size and the stroke's length).
  std::optional<double> fade = 0.0;
  bool round_cap = true;
  Easing fade_easing = linear;
};

struct OutlineOptions {
  double size = 4, pressure_effect = 0.5, spacing = 0.5, lag = 0.5;
  Easing radius_easing = linear;
  bool speed_pressure = false;
  EndSettings start{0.0, true, ease_out_quad}, end{0.0, true, ease_out_cubic};
  bool complete = true;
};

std::vector<StrokePoint> get_stroke_points(const std::vector<InputPoint>& input, const OutlineOptions& o);
std::vector<Vec> get_stroke_outline_points(const std::vector<StrokePoint>& points, const OutlineOptions& o);
std::string svg_path(const std::vector<Vec>& outline);
// One path number with exactly two decimals; a number that is not finite is written 0.00, so a
// path never carries text a reader would drop.
void fixed2(std::string& out, double v);

}  // namespace norv::canvas::freehand
