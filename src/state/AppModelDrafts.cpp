#include "state/AppModel.h"

// Drafts are not written yet: selection only keeps them in memory.
void AppModel::persistCurrentDraft() {}
