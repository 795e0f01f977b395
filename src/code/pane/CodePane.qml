import QtQuick
import Zudev

// The code workspace beside a chat: the tab strip, the toolbar of the file modes, the branch
// bar, the review comments bar and the view of the active tab's mode. Its state lives in
// `pane`; the views of the modes receive it as their `pane` and the application model as
// their `model`.
Rectangle {
    id: codePane
    objectName: "codePane"

    required property ContentViewState view
    readonly property var model: view.model
    readonly property alias pane: paneState

    color: paneState.reviewSurface
    opacity: 0
    Component.onCompleted: {
        paneState.appear()
        opacity = 1
    }

    Behavior on opacity {
        NumberAnimation {
            duration: ZudevMotion.moderate.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: ZudevMotion.moderate.bezierCurve
        }
    }

    CodePaneState {
        id: paneState
        objectName: "codePaneState"
        preferredPath: codePane.view.preferredCodePath
        preferredMode: codePane.view.preferredPanelMode
        forceNewBrowserTab: codePane.view.requestFreshBrowserTab
        externalOpenRequestID: codePane.view.codePaneRequestID
        paneWidth: codePane.width
        dark: ZudevPalette.dark
        onClosePaneRequested: codePane.view.closeCodePane()
        onToggleExpandRequested: codePane.view.expandCodePane()
    }

    CodePaneBridge {
        model: codePane.model
        pane: paneState
    }

    // The rail shows what the pane shows; the value before the pane comes back when it goes.
    // Delayed: the window's state tells every change at once, so writing it while the pane
    // carries out the window's open request would loop back into that request.
    Binding {
        target: codePane.view
        property: "shownPanelMode"
        value: paneState.shownMode
        delayed: true
        restoreMode: Binding.RestoreValue
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: ZudevPalette.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(26 / 255, 28 / 255, 31 / 255, 0.08)
    }

    Column {
        id: rows
        anchors.fill: parent

        WorkspaceTabStrip {
            width: parent.width
            pane: paneState
        }
        Divider {}

        Loader {
            objectName: "fileViewToolbarSlot"
            width: parent.width
            active: paneState.showsToolbar
            visible: active
            height: active && item ? Math.max(item.implicitHeight, 44) : 0
            clip: true
            sourceComponent: fileViewToolbarComponent
        }
        Divider { visible: paneState.showsToolbar }

        CodePaneBranchBar {
            width: parent.width
            visible: paneState.showsBranchBar
            height: visible ? implicitHeight : 0
            pane: paneState
        }
        Divider { visible: paneState.showsBranchBar }

        Loader {
            objectName: "reviewCommentsBarSlot"
            width: parent.width
            active: paneState.showsReviewCommentsBar
            visible: active
            height: active ? 38 : 0
            clip: true
            sourceComponent: reviewCommentsBarComponent
        }
        Divider { visible: paneState.showsReviewCommentsBar }

        // The view of the mode.
        Loader {
            id: content
            objectName: "codePaneContent"
            width: parent.width
            height: Math.max(0, codePane.height - y)
            sourceComponent: {
                switch (paneState.contentKind) {
                case "browser": return browserComponent
                case "sideChat": return sideChatComponent
                case "agentTree": return agentTreeComponent
                case "terminal": return terminalComponent
                case "placeholder": return placeholderComponent
                case "none": return null
                default: return fileWorkspaceComponent
                }
            }
        }
    }

    // The views of the modes. Each slot receives `paneState` (CodePaneState) and
    // `codePane.model` (the application model).

    Component {
        id: fileViewToolbarComponent
        FileViewToolbar { pane: paneState }
    }

    Component {
        id: reviewCommentsBarComponent
        ReviewCommentsBar { pane: paneState; model: codePane.model }
    }

    Component {
        id: fileWorkspaceComponent
        FileWorkspace { pane: paneState; model: codePane.model }
    }

    Component {
        id: browserComponent
        // The pane follows the active browser tab's session (paneState.activeBrowserSessionID).
        BrowserPane { pane: paneState; model: codePane.model }
    }

    Component {
        id: sideChatComponent
        SideChatPane {
            pane: paneState
            model: codePane.model
        }
    }

    Component {
        id: agentTreeComponent
        AgentTreePane { model: codePane.model; threadID: paneState.threadID; threadTitle: paneState.threadTitle }
    }

    Component {
        id: terminalComponent
        TerminalPane { pane: paneState; model: codePane.model }
    }

    Component {
        id: placeholderComponent
        CodePaneStatusPlaceholder { pane: paneState }
    }
}
