import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Quilldara"
    width: 1220
    height: 780
    minimumWidth: 820
    minimumHeight: 580
    visible: true
    color: "#0b0d12"
    palette.window: "#0b0d12"
    palette.windowText: "#e8eaf0"
    palette.base: "#14171f"
    palette.text: "#e8eaf0"
    palette.button: "#1c2029"
    palette.buttonText: "#e8eaf0"
}
