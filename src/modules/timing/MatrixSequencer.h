#pragma once
// A grid of rows by columns of steps, each an Enable, a Value and an
// "Active Pos" indicator parameter. Two value inputs address a cell (row
// and column, truncated, absolute); whenever the addressed cell changes the
// module lights that cell and, when it is enabled, emits its value mapped
// into [min, max]: as a held value with a one-sample trigger and a gate
// (value variant), or as a note-on after the note-off of the previous note
// (MIDI variant). The stepping itself is left to whatever drives the inputs.
//
// The MIDI variant never leaves a note hanging: a stop or a start (as after
// a seek) asks for the note-off of the sounding note, which the next
// processed block sends first, at offset 0.
//
// Threads: parameter changes (any thread) write min, max and the cells as
// atomics; the audio thread reads them and sets and propagates the
// "Active Pos" parameters.
#include "core/Modlet.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace taviro {

class MatrixSequencer : public Modlet {
public:
    enum : int32_t { minId = 0, maxId = 1, firstCellId = 20, cellIdStep = 10 };
    enum Variant : unsigned { valueVariant = 0, midiVariant = 1 };

    MatrixSequencer(unsigned rows = 4, unsigned columns = 4, unsigned variant = valueVariant);

    unsigned rows() const { return rows_; }
    unsigned columns() const { return columns_; }
    int32_t cellId(unsigned row, unsigned column) const
    {
        return firstCellId + cellIdStep * static_cast<int32_t>(column + columns_ * row);
    }

    void nameChannels() override;
    void start() override;
    void stop() override;
    void parameterChanged(int id, Parameter* parameter) override;
    void process() override;
    void processSample() override;
    void getDisplayText(Parameter* parameter, std::string& text) override;

private:
    struct Cell {
        std::atomic<double> value{0.5};
        std::atomic<bool> enabled{true};
    };
    // Moves to the addressed cell; true when the position changed.
    bool address(float row, float column);
    void light();
    double mapped(const Cell& cell) const;
    void flushNoteOff(int32_t offset);

    const unsigned rows_, columns_;
    const unsigned variant_;
    std::unique_ptr<Cell[]> cells_;
    std::atomic<double> min_{0.0};
    std::atomic<double> max_{1.0};
    std::atomic<bool> noteOffRequested_{false};
    // Audio thread.
    unsigned row_ = 0, column_ = 0;
    int32_t lit_ = -1;
    float value_ = 0.0f, gate_ = 0.0f;
    int32_t note_ = -1;
};

}  // namespace taviro
