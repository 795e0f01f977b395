#pragma once

class QThreadPool;

// Background work the user is not waiting on (highlighting, image decoding, file checks for
// previews): a pool of its own whose threads run at low priority, so it never competes with
// drawing or with the store.
QThreadPool& utilityPool();
