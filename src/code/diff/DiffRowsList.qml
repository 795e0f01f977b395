import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels
import Zudev

// The rows of one diff (a DiffRowsModel): one vertical list as wide as the widest line, which
// scrolls sideways as a whole and keeps only the rows in view.
ListView {
    id: list

    // A hunk row moved in the list without a scroll (a row above it grew or shrank).
    signal hunkRowMoved()

    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.AutoFlickDirection
    contentWidth: model ? (model.split ? 2 * model.columnWidth + 1 : model.contentWidth) : width
    activeFocusOnTab: true
    ScrollBar.vertical: ScrollBar {}
    ScrollBar.horizontal: ScrollBar {}
    Keys.onPressed: (event) => {
        if (event.matches(StandardKey.Copy) && list.model && list.model.copySelection())
            event.accepted = true
    }

    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice { roleValue: "line"; DiffLineRow {} }
        DelegateChoice { roleValue: "cells"; DiffCellsRow {} }
        DelegateChoice { roleValue: "omission"; DiffOmissionRow { onYChanged: list.hunkRowMoved() } }
        DelegateChoice { roleValue: "heading"; DiffHeadingRow {} }
        DelegateChoice { roleValue: "columns"; DiffColumnsHeader {} }
    }
}
