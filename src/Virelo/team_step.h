#pragma once

// Steps of cells on a team of threads, with results identical to those of
// stepping the cells one after another on one thread (team_step.cpp).

class Virelo;

// Largest team for one step.
constexpr int kMaxTeamThreads = 256;

// One cell's part of a step: the cell, its index in the strand and the
// start-of-step potentials of its neighbours.
struct alignas(64) CellStep {
    Virelo* cell;
    int index;
    double vleft, vright, vup, vdown;
    // Bookkeeping of the team step (set by it): the cell has begun its step,
    // and its segments not yet stepped.
    int begun = 0;
    int segmentsLeft = 0;
};

// The segment phase of one step for cells already begun (beginStep): every
// segment copied and stepped, on `threads` threads.  The caller ends the
// cells' steps (endStep).
void stepSegmentsOnTeam(CellStep* cells, int n, double t, double dt, int threads);

// A whole step of n cells on `threads` threads: begin, segments, end of every
// cell.  enterCell(k) is called on the thread about to begin or end cell k,
// and enterCell(-1) after it, so that the caller can keep each cell's console
// text apart; may be null.
void stepCellsOnTeam(CellStep* cells, int n, double t, double dt, int threads, void (*enterCell)(int));
