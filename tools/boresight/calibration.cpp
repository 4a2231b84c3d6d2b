#include "calibration.hpp"

#include <cmath>
#include <memory>

#include <ceres/ceres.h>
#include <ceres/covariance.h>

namespace veska::boresight {

namespace {

/// The steps between the lines of one overlap cell as a function of the
/// misalignments: the cell's shots placed afresh by the library's georeferencing,
/// then the plane fit.
struct CellSteps {
    std::vector<CalibrationLine>* lines;
    const OverlapCell* cell;
    const CellGrid* grid;
    const Solved* solved;

    bool operator()(const double* dpitch, const double* droll, const double* dhead, double* residuals) const
    {
        const Angles trial{*dpitch, *droll, *dhead};
        CellFit fit(cell->nlines);
        for (int k = 0; k < cell->nlines; ++k) {
            const CellRun& run = cell->runs[static_cast<std::size_t>(k)];
            CalibrationLine& line = (*lines)[static_cast<std::size_t>(run.line)];
            set_angles(line, line_angles(line, *solved, trial));
            LineMoments& m = fit.line(k);
            for (std::uint32_t s = run.begin; s < run.end; ++s) {
                const Ground g = place_shot(line, line.shots[s]);
                m.add(grid->north(g.lat) - cell->north, grid->east(g.lon) - cell->east, g.h);
            }
        }
        if (!fit.solve()) return false;
        int r = 0;
        for (int a = 0; a < cell->nlines; ++a)
            for (int b = a + 1; b < cell->nlines; ++b) residuals[r++] = fit.step(a, b);
        return true;
    }
};

/// The least-squares problem of the steps in the overlap cells, in the misalignments
/// x[0..2] (degrees), the ones not solved held constant.
struct StepProblem {
    StepProblem(std::vector<CalibrationLine>& lines, const std::vector<OverlapCell>& cells, const CellGrid& grid,
                const Solved& solved, double* x)
        : problem(options())
    {
        for (int k = 0; k < 3; ++k) {
            problem.AddParameterBlock(x + k, 1);
            if (!solved[k]) problem.SetParameterBlockConstant(x + k);
        }
        // Steps of a thousandth of the angle (a thousandth of a degree from zero) move
        // the points by millimetres: far above rounding, far below any curvature of the
        // steps.
        ceres::NumericDiffOptions diff;
        diff.relative_step_size = 1e-3;
        for (const OverlapCell& c : cells) {
            auto* cost = new ceres::NumericDiffCostFunction<CellSteps, ceres::FORWARD, ceres::DYNAMIC, 1, 1, 1>(
                new CellSteps{&lines, &c, &grid, &solved}, ceres::TAKE_OWNERSHIP, c.pairs(), diff);
            problem.AddResidualBlock(cost, &huber, x, x + 1, x + 2);
        }
    }
    static ceres::Problem::Options options()
    {
        ceres::Problem::Options o;
        o.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        return o;
    }

    ceres::HuberLoss huber{huber_metres};
    ceres::Problem problem;
};

/// Solves the problem in at most `iterations` iterations; returns the iterations taken.
int solve(ceres::Problem& problem, int iterations)
{
    ceres::Solver::Options o;
    o.max_num_iterations = iterations;
    o.linear_solver_type = ceres::DENSE_QR;
    o.logging_type = ceres::SILENT;
    o.num_threads = 1;  // the lines' trajectory lookups are shared state
    ceres::Solver::Summary summary;
    ceres::Solve(o, &problem, &summary);
    return static_cast<int>(summary.iterations.size()) - 1;
}

/// Standard deviations of the solved misalignments: the inverse normal matrix of the
/// steps at the solution, scaled by the variance of a step (the sum of the squared
/// steps per degree of freedom).
void standard_deviations(ceres::Problem& problem, const Solved& solved, Estimate& est)
{
    double* x = est.angles.data();
    int nsolved = 0;
    std::vector<std::pair<const double*, const double*>> blocks;
    for (int k = 0; k < 3; ++k)
        if (solved[k]) {
            ++nsolved;
            blocks.emplace_back(x + k, x + k);
        }
    ceres::Problem::EvaluateOptions eopt;
    eopt.apply_loss_function = false;
    std::vector<double> steps;
    problem.Evaluate(eopt, nullptr, &steps, nullptr, nullptr);
    const int freedom = static_cast<int>(steps.size()) - nsolved;
    if (freedom <= 0) {
        est.determined = false;
        return;
    }
    double sum = 0;
    for (double s : steps) sum += s * s;
    const double variance = sum / freedom;

    ceres::Covariance::Options copt;
    copt.algorithm_type = ceres::DENSE_SVD;
    ceres::Covariance covariance(copt);
    est.determined = covariance.Compute(blocks, &problem);
    for (int k = 0; k < 3 && est.determined; ++k) {
        if (!solved[k]) continue;
        double c = 0;
        covariance.GetCovarianceBlock(x + k, x + k, &c);
        est.sigma[k] = std::sqrt(c * variance);
    }
}

}  // namespace

Angles line_angles(const CalibrationLine& line, const Solved& solved, const Angles& shared)
{
    Angles a = line.given;
    for (int k = 0; k < 3; ++k)
        if (solved[k]) a[k] = shared[k];
    return a;
}

Estimate calibrate(std::vector<CalibrationLine>& lines, const std::vector<OverlapCell>& cells, const CellGrid& grid,
                   const Solved& solved, const Angles& start, Binning& binning)
{
    Estimate est;
    est.angles = start;
    double* x = est.angles.data();
    {
        // The steps are close to linear in the misalignments: one step of the solver
        // lands within thousandths of a degree of the solution.
        StepProblem first(lines, cells, grid, solved, x);
        est.iterations += solve(first.problem, 1);
    }
    // The cells binned afresh with the first estimate, so that each line's points in a
    // cell are the ones it places there: a misalignment of tenths of a degree moves
    // points by decimetres, across cell edges, and the curvature of the ground within
    // a cell would otherwise weigh on the steps.
    std::vector<Angles> angles(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) angles[l] = line_angles(lines[l], solved, est.angles);
    const std::vector<OverlapCell> again = measure(lines, angles, grid, binning);
    for (std::size_t l = 0; l < lines.size(); ++l) reorder_shots(lines[l], binning.order[l]);
    if (again.empty()) {
        est.determined = false;
        return est;
    }
    StepProblem second(lines, again, grid, solved, x);
    est.iterations += solve(second.problem, 50);
    standard_deviations(second.problem, solved, est);
    return est;
}

}  // namespace veska::boresight
