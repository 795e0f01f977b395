#pragma once

#include <QString>
#include <optional>

// How much of a project's agent guidance ("AGENTS.md" files) agents may read, and the reading.
namespace ProjectGuidance {
// The budget from the user's "projectGuidanceLevel" (0.5 when missing or not a number).
qint64 currentBudget();
// `level` clamped to 0…1, times 65536, rounded half away from zero; 32768 when not finite.
qint64 budget(double level);
// The guidance that applies to `directory`, from the repository root down to the folder itself,
// reading at most `budget` bytes of files in all; absent when there is none.
std::optional<QString> text(const QString& directory, qint64 budget);
} // namespace ProjectGuidance
