#pragma once
// An independent double-precision solution of every node of a deck, to
// check the single-precision program against, and readers for the numbers
// the program prints.
//
// Only the deck's reading and its derivations (grid origin, angles in
// radians, the undersampled list) come from the program. The neighbours,
// the covariances, the full co-kriging system and its solution are worked
// out here again, in double, from the rules: the system is solved by
// Gaussian elimination with partial pivoting, and a missing sample's
// unknown is taken out of the system rather than pinned by a huge pivot.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/deck_file.h"

namespace cokmap::oracle {

// The deck as read; the oracle derives what it needs itself.
inline InputDeck prepareDeck(const std::string& text) { return readDeckText(text, "deck.dat"); }

// `degrees` as the deck gives them.
inline double anisotropicDistance(double dx, double dy, double degrees, double ratio) {
  const double angle = degrees * (3.14159265358979323846 / 180.0);
  const double along = dx * std::cos(angle) + dy * std::sin(angle);
  const double across = ratio * (dy * std::cos(angle) - dx * std::sin(angle));
  return std::sqrt(along * along + across * across);
}

// Sill minus variogram, from the model formulas.
inline double covarianceOf(double h, const VariogramParams& p) {
  const double c0 = p.nugget, s = p.sill, a = p.range;
  if (p.model == 2) {
    if (h == 0) return s;
    return s - (c0 + (s - c0) * (1 - std::exp(-3 * h * h / (a * a))));
  }
  if (p.model == 3) {
    if (h == 0) return s;
    return s - (c0 + (s - c0) * h / a);
  }
  if (!(a > h)) return 0;
  if (h == 0) return s;
  const double q = h / a;
  return s - (c0 + (s - c0) * (1.5 * q - 0.5 * q * q * q));
}

// Covariance of variables k and j (1-based) at lag h; for k != j through
// the variogram of their sum.
inline double covarianceBetween(const InputDeck& deck, int32_t k, int32_t j, double h) {
  if (k == j) return covarianceOf(h, deck.variogram(k));
  const int32_t lo = std::min(k, j), hi = std::max(k, j);
  const double sum = covarianceOf(h, deck.crossVariogram(pairSlot(lo, hi, deck.variableCount())));
  return 0.5 * (sum - covarianceOf(h, deck.variogram(lo)) - covarianceOf(h, deck.variogram(hi)));
}

struct Node {
  int32_t row = 0;
  int32_t column = 0;
  double north = 0;
  double west = 0;
  std::vector<int32_t> neighbours;  // 1-based point numbers, in list order
  std::vector<double> estimates;
  std::vector<double> variances;
  double totalVariance = 0;
  std::vector<std::vector<double>> weightSums;  // [K2][K]
};

// The neighbour list of the node at (west, north): every point inside every
// variable's ellipse, at most 10, the nearest by variable 1's distance.
inline std::vector<int32_t> neighboursOf(const InputDeck& deck, double north, double west) {
  std::vector<int32_t> list;
  std::vector<double> rank;
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    const double dx = west - deck.point(p).x, dy = north - deck.point(p).y;
    bool inside = true;
    for (int32_t k = 1; k <= deck.variableCount() && inside; ++k) {
      const VariogramParams& v = deck.variogram(k);
      inside = anisotropicDistance(dx, dy, v.angle, v.ratio) <= v.influence;
    }
    if (!inside) continue;
    const double d = anisotropicDistance(dx, dy, deck.variogram(1).angle, deck.variogram(1).ratio);
    if (list.size() < 10) {
      list.push_back(p);
      rank.push_back(d);
      continue;
    }
    // The farthest entry; of equal ones the last. A tie replaces it.
    std::size_t far = 0;
    for (std::size_t m = 1; m < rank.size(); ++m)
      if (rank[m] >= rank[far]) far = m;
    if (d <= rank[far]) {
      list[far] = p;
      rank[far] = d;
    }
  }
  return list;
}

// Solves a x = b for every column of b, with partial pivoting.
inline std::vector<std::vector<double>> solveDense(std::vector<std::vector<double>> a,
                                                   std::vector<std::vector<double>> b) {
  const std::size_t n = a.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i][k]) > std::abs(a[pivot][k])) pivot = i;
    if (a[pivot][k] == 0) throw std::runtime_error("oracle: singular system");
    std::swap(a[k], a[pivot]);
    std::swap(b[k], b[pivot]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      for (std::size_t c = 0; c < b[i].size(); ++c) b[i][c] -= f * b[k][c];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    for (std::size_t c = 0; c < b[k].size(); ++c) {
      double v = b[k][c];
      for (std::size_t j = k + 1; j < n; ++j) v -= a[k][j] * b[j][c];
      b[k][c] = v / a[k][k];
    }
  }
  return b;
}

inline Node estimateNode(const InputDeck& deck, int32_t row, int32_t column,
                         const std::vector<int32_t>& neighbours, double north, double west) {
  const int32_t nv = deck.variableCount();
  const int32_t n = static_cast<int32_t>(neighbours.size());
  const VariogramParams& first = deck.variogram(1);
  auto at = [&](int32_t l) -> const DataPoint& { return deck.point(neighbours[l]); };
  auto missing = [&](int32_t l, int32_t k) {
    return deck.options.undersampled() && at(l).values[k - 1] == 0.0f;
  };

  // Unknowns kept: the weights of samples present, then the conditions of
  // the variables that still have a weight. A condition without weights
  // reads 0 = 1 in its own column; its multiplier is then that 1 (or 0).
  struct Unknown {
    int32_t neighbour;  // -1 for a multiplier
    int32_t variable;
  };
  std::vector<Unknown> kept;
  std::vector<bool> hasWeight(nv + 1, false);
  for (int32_t l = 0; l < n; ++l)
    for (int32_t k = 1; k <= nv; ++k)
      if (!missing(l, k)) {
        kept.push_back({l, k});
        hasWeight[k] = true;
      }
  for (int32_t k = 1; k <= nv; ++k)
    if (hasWeight[k]) kept.push_back({-1, k});

  auto lag = [&](double dx, double dy) {
    return anisotropicDistance(dx, dy, first.angle, first.ratio);
  };
  auto rhsOf = [&](int32_t l, int32_t k, int32_t j) {
    return covarianceBetween(deck, k, j, lag(west - at(l).x, north - at(l).y));
  };
  const std::size_t m = kept.size();
  std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
  std::vector<std::vector<double>> b(m, std::vector<double>(nv, 0.0));
  for (std::size_t r = 0; r < m; ++r) {
    const Unknown u = kept[r];
    for (std::size_t c = 0; c < m; ++c) {
      const Unknown v = kept[c];
      if (u.neighbour >= 0 && v.neighbour >= 0)
        a[r][c] = covarianceBetween(
            deck, u.variable, v.variable,
            lag(at(u.neighbour).x - at(v.neighbour).x, at(u.neighbour).y - at(v.neighbour).y));
      else if ((u.neighbour >= 0) != (v.neighbour >= 0))
        a[r][c] = u.variable == v.variable ? 1.0 : 0.0;
    }
    for (int32_t j = 1; j <= nv; ++j)
      b[r][j - 1] =
          u.neighbour >= 0 ? rhsOf(u.neighbour, u.variable, j) : (u.variable == j ? 1.0 : 0.0);
  }
  const auto x = solveDense(a, b);

  // weight[l][k2][k] and multiplier[k2][k] over the full set of unknowns.
  std::vector<std::vector<std::vector<double>>> weight(
      n, std::vector<std::vector<double>>(nv + 1, std::vector<double>(nv + 1, 0.0)));
  std::vector<std::vector<double>> multiplier(nv + 1, std::vector<double>(nv + 1, 0.0));
  for (int32_t k2 = 1; k2 <= nv; ++k2)
    if (!hasWeight[k2]) multiplier[k2][k2] = 1.0;
  for (std::size_t r = 0; r < m; ++r)
    for (int32_t k = 1; k <= nv; ++k) {
      if (kept[r].neighbour >= 0)
        weight[kept[r].neighbour][kept[r].variable][k] = x[r][k - 1];
      else
        multiplier[kept[r].variable][k] = x[r][k - 1];
    }

  Node node;
  node.row = row;
  node.column = column;
  node.north = north;
  node.west = west;
  node.neighbours = neighbours;
  node.estimates.assign(nv, 0.0);
  node.variances.assign(nv, 0.0);
  node.weightSums.assign(nv, std::vector<double>(nv, 0.0));
  for (int32_t k = 1; k <= nv; ++k) {
    double estimate = 0, term = 0;
    for (int32_t l = 0; l < n; ++l)
      for (int32_t k3 = 1; k3 <= nv; ++k3) {
        estimate += double(at(l).values[k3 - 1]) * weight[l][k3][k];
        // The right-hand side of a missing sample's row is zero.
        const double rhs = missing(l, k) ? 0.0 : rhsOf(l, k, k3);
        term += rhs * weight[l][k3][k];
        node.weightSums[k3 - 1][k - 1] += weight[l][k3][k];
      }
    node.estimates[k - 1] = estimate;
    node.variances[k - 1] = deck.variogram(k).sill - term - multiplier[k][k];
    node.totalVariance += node.variances[k - 1];
  }
  return node;
}

// A node that is estimated: one with at least 3 neighbours.
struct Site {
  int32_t row = 0;
  int32_t column = 0;
  double north = 0;
  double west = 0;
  std::vector<int32_t> neighbours;
};

// The estimated nodes, in visiting order.
inline std::vector<Site> estimatedSites(const InputDeck& deck) {
  std::vector<Site> sites;
  const GridSpec& g = deck.grid;
  for (int32_t i = 1; i <= g.rowCount; ++i) {
    const double north = double(g.maxY) - (i - 0.5) * double(g.incrementY);
    for (int32_t j = 1; j <= g.columnCount; ++j) {
      const double west = double(g.maxX) - (g.columnCount - j + 0.5) * double(g.incrementX);
      auto neighbours = neighboursOf(deck, north, west);
      if (neighbours.size() >= 3) sites.push_back({i, j, north, west, std::move(neighbours)});
    }
  }
  return sites;
}

inline std::vector<Node> estimateGrid(const InputDeck& deck) {
  std::vector<Node> nodes;
  for (const Site& s : estimatedSites(deck))
    nodes.push_back(estimateNode(deck, s.row, s.column, s.neighbours, s.north, s.west));
  return nodes;
}

// ---- The numbers the program printed ----

// A fixed-point field; nullopt when it is filled with asterisks.
inline std::optional<double> fieldAt(const std::string& line, std::size_t start,
                                     std::size_t width) {
  if (line.size() < start + width) throw std::runtime_error("short record: " + line);
  const std::string text = line.substr(start, width);
  if (text.find('*') != std::string::npos) return std::nullopt;
  return std::stod(text);
}

inline std::vector<std::string> records(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(bytes.substr(start, end - start));
  return out;
}

struct Printed {
  int32_t row = 0;
  int32_t column = 0;
  std::optional<double> north, west;
  std::vector<std::optional<double>> consoleEstimates;
  std::optional<double> consoleTotal;
  // From the result files, when they were written.
  std::vector<std::optional<double>> estimates;
  std::optional<double> totalVariance;
  std::vector<std::optional<double>> variances;
  std::vector<std::vector<std::optional<double>>> weightSums;  // [K2][K]
};

// The console rows (after the results heading) and, when `withFiles`, the
// records of CONTOR.DAT, VARI.DAT and WEIGHT.DAT, node by node.
inline std::vector<Printed> readPrinted(int32_t nv, const std::string& console, bool withFiles,
                                        const std::string& contor, const std::string& vari,
                                        const std::string& weight) {
  std::vector<Printed> nodes;
  const auto lines = records(console);
  auto heading = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with(" ROW COL    NORTH");
  });
  if (heading == lines.end()) return nodes;
  // The console drops the carriage-control column: ROW in 1..4, COL 5..8.
  for (auto it = heading + 2; it != lines.end() && !it->starts_with("Stop"); ++it) {
    if (it->empty()) continue;
    Printed p;
    p.row = std::stoi(it->substr(0, 4));
    p.column = std::stoi(it->substr(4, 4));
    p.north = fieldAt(*it, 8, 9);
    p.west = fieldAt(*it, 17, 9);
    for (int32_t k = 0; k < nv; ++k) p.consoleEstimates.push_back(fieldAt(*it, 26 + 9 * k, 9));
    p.consoleTotal = fieldAt(*it, 26 + 9 * nv, 9);
    nodes.push_back(p);
  }
  if (!withFiles) return nodes;

  const auto contorLines = records(contor), variLines = records(vari),
             weightLines = records(weight);
  if (contorLines.size() != nodes.size() || variLines.size() != nodes.size() * nv ||
      weightLines.size() != nodes.size() * (nv + 4))
    throw std::runtime_error("result files do not hold one set of records per console row");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Printed& p = nodes[i];
    const std::string& c = contorLines[i];
    if (std::stoi(c.substr(0, 5)) != p.row || std::stoi(c.substr(5, 5)) != p.column)
      throw std::runtime_error("CONTOR.DAT record out of step: " + c);
    for (int32_t k = 0; k < nv; ++k) p.estimates.push_back(fieldAt(c, 10 + 10 * k, 10));
    p.totalVariance = fieldAt(c, 10 + 10 * nv, 10);
    for (int32_t k = 0; k < nv; ++k) {
      const std::string& v = variLines[i * nv + k];
      if (std::stoi(v.substr(16, 5)) != p.row || std::stoi(v.substr(28, 5)) != p.column ||
          std::stoi(v.substr(45, 5)) != k + 1)
        throw std::runtime_error("VARI.DAT record out of step: " + v);
      p.variances.push_back(fieldAt(v, 72, 10));
    }
    for (int32_t k2 = 0; k2 < nv; ++k2) {
      const std::string& w = weightLines[i * (nv + 4) + k2];
      std::vector<std::optional<double>> sums;
      for (int32_t k = 0; k < nv; ++k) sums.push_back(fieldAt(w, 19 + 10 * k, 10));
      p.weightSums.push_back(sums);
    }
  }
  return nodes;
}

}  // namespace cokmap::oracle
