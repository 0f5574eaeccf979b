"""Decks of a sparse variable and a dense one, for the benchmarks of
per-variable neighbourhoods (bench/gstat-per-variable, bench/per-variable-speed)."""

import numpy as np


def deck_text(control, grid, variograms, pairs, points, nv):
    """variograms: (nugget, sill, range, influence) per variable; pairs: {(i, j): (nugget, sill)}."""
    lines = [control, grid]
    for k, (nug, sill, rng, infl) in enumerate(variograms, 1):
        lines.append(f"{k} 1 {nug:.7g} {sill:.7g} {rng:.7g} 0 1 {infl:.7g}")
    for (i, j), (nug, sill) in sorted(pairs.items()):
        rng, infl = variograms[0][2], variograms[0][3]
        lines.append(f"{i} {j} 1 {nug:.7g} {sill:.7g} {rng:.7g} 0 1 {infl:.7g}")
    for values, x, y in points:
        lines.append(" ".join(f"{v:.9g}" for v in values[:nv]) + f" {y:.9g} {x:.9g}")
    lines.append(" ".join(["0"] * (nv + 2)))
    return "\n".join(lines) + "\n"


def synthetic_case():
    rng = np.random.default_rng(20270105)
    primary, secondary, truth = 60, 900, 400
    xy = rng.uniform(0, 10000, size=(primary + secondary + truth, 2)).round(1)
    h = np.hypot(xy[:, None, 0] - xy[None, :, 0], xy[:, None, 1] - xy[None, :, 1])
    a = 3000.0
    rho = np.where(h < a, 1 - 1.5 * h / a + 0.5 * (h / a) ** 3, 0.0)
    rho = 0.95 * rho + 0.05 * (h == 0)
    b = np.array([[1.0, 0.8], [0.8, 1.0]])
    c = np.kron(b, rho)
    z = np.linalg.cholesky(c + 1e-10 * np.eye(len(c))) @ rng.standard_normal(len(c))
    m = len(xy)
    z1, z2 = z[:m] + 10, z[m:] + 20  # shifted: no true value is zero
    pts = [((z1[i], 0.0), xy[i, 0], xy[i, 1]) for i in range(primary)]
    pts += [((0.0, z2[i]), xy[i, 0], xy[i, 1]) for i in range(primary, primary + secondary)]
    held = [(xy[i, 0], xy[i, 1], z1[i]) for i in range(primary + secondary, m)]
    variograms = [(0.05, 1, a, 4000), (0.05, 1, a, 4000)]
    return deck_text("1 2 1 1", "100 100 10000 10000 100 100", variograms,
                     {(1, 2): (0.05 * 3.6, 3.6)}, pts, 2), held


if __name__ == "__main__":
    import sys
    text, _ = synthetic_case()
    open(sys.argv[1], "w").write(text)
