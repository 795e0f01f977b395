import QtQuick
import QtMultimedia

// The player of a local video, made when the user starts it.
Item {
    id: root

    function play(url) {
        mediaPlayer.source = url
        mediaPlayer.play()
    }
    function pause() { mediaPlayer.pause() }

    readonly property alias player: mediaPlayer

    MediaPlayer {
        id: mediaPlayer
        objectName: "mediaPlayer"
        videoOutput: output
        audioOutput: AudioOutput {}
    }

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }

    TapHandler {
        onTapped: mediaPlayer.playbackState === MediaPlayer.PlayingState ? mediaPlayer.pause() : mediaPlayer.play()
    }
}
