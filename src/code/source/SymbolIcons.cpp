/*
 * Turns a symbol name into a one-character string that shows an icon when it is drawn in the
 * Material Icons font. Lookups share the one hash behind glyphs(), which is filled on first use
 * and not changed afterwards. codePoint() reads it with a fallback, glyph() wraps the result in a
 * string, and the bridge at the end forwards to the namespace functions, so QML and C++ get the
 * same answers. The string means nothing by itself: the text that shows it has to be set in
 * fontFamily, or another font decides what appears for that code point.
 */
#include "code/source/SymbolIcons.h"

#include <QHash>

namespace {
// Symbol names used by the views → code points of the "Material Icons" font
// (fonts-material-design-icons-iconfont); the glyph's own name follows each entry.
const QHash<QString, char32_t>& glyphs()
{
    // Built once, on the first call, and that initialisation is thread-safe by the language. Keys
    // match exactly, dots and case included: "doc.text" is an entry, but "doc.fill" is not and
    // does not fall back to "doc". A key listed twice would compile without complaint and the
    // later entry would win, so look for the name before adding it. Values may repeat, as with
    // "gearshape" and "gearshape.2", which both give 0xe8b8, so a code point cannot be traced back
    // to one name.
    static const QHash<QString, char32_t> table = {
    {QStringLiteral("approximatelyequal"), 0xe25d}, // drag_handle
    {QStringLiteral("archivebox"), 0xe149}, // archive
    {QStringLiteral("arrow.clockwise"), 0xe5d5}, // refresh
    {QStringLiteral("arrow.counterclockwise"), 0xe042}, // replay
    {QStringLiteral("arrow.down"), 0xe5db}, // arrow_downward
    {QStringLiteral("arrow.left.arrow.right"), 0xe8d4}, // swap_horiz
    {QStringLiteral("arrow.right"), 0xe5c8}, // arrow_forward
    {QStringLiteral("arrow.triangle.branch"), 0xe0b6}, // call_split
    {QStringLiteral("arrow.triangle.pull"), 0xeb98}, // merge
    {QStringLiteral("arrow.turn.down.right"), 0xe5da}, // subdirectory_arrow_right
    {QStringLiteral("arrow.turn.up.right"), 0xebab}, // turn_right
    {QStringLiteral("arrow.up"), 0xe5d8}, // arrow_upward
    {QStringLiteral("arrow.up.arrow.down"), 0xe0c3}, // import_export
    {QStringLiteral("arrow.up.left.and.arrow.down.right"), 0xf1ce}, // open_in_full
    {QStringLiteral("arrow.up.right"), 0xf1e1}, // north_east
    {QStringLiteral("arrow.up.right.square"), 0xe89e}, // open_in_new
    {QStringLiteral("arrow.uturn.backward"), 0xe166}, // undo
    {QStringLiteral("asterisk"), 0xe1eb}, // emergency
    {QStringLiteral("bell"), 0xe7f5}, // notifications_none
    {QStringLiteral("bolt.fill"), 0xea0b}, // bolt
    {QStringLiteral("book.closed"), 0xe865}, // book
    {QStringLiteral("brain.head.profile"), 0xea4a}, // psychology
    {QStringLiteral("bubble.left"), 0xe0cb}, // chat_bubble_outline
    {QStringLiteral("bubble.left.and.bubble.right"), 0xe0bf}, // forum
    {QStringLiteral("checkmark"), 0xe5ca}, // check
    {QStringLiteral("checkmark.circle"), 0xe92d}, // check_circle_outline
    {QStringLiteral("checkmark.square.fill"), 0xe834}, // check_box
    {QStringLiteral("chevron.down"), 0xe5cf}, // expand_more
    {QStringLiteral("chevron.left"), 0xe5cb}, // chevron_left
    {QStringLiteral("chevron.left.forwardslash.chevron.right"), 0xe86f}, // code
    {QStringLiteral("chevron.right"), 0xe5cc}, // chevron_right
    {QStringLiteral("chevron.up"), 0xe5ce}, // expand_less
    {QStringLiteral("circle.dotted"), 0xe836}, // radio_button_unchecked
    {QStringLiteral("circle.hexagongrid.fill"), 0xeb39}, // hexagon
    {QStringLiteral("clock"), 0xe192}, // access_time
    {QStringLiteral("clock.arrow.circlepath"), 0xe889}, // history
    {QStringLiteral("cloud"), 0xe2c2}, // cloud_queue
    {QStringLiteral("cloud.fill"), 0xe2bd}, // cloud
    {QStringLiteral("curlybraces"), 0xead3}, // data_object
    {QStringLiteral("cylinder"), 0xe1db}, // storage
    {QStringLiteral("doc"), 0xe24d}, // insert_drive_file
    {QStringLiteral("doc.badge.gearshape"), 0xe8b9}, // settings_applications
    {QStringLiteral("doc.on.doc"), 0xe14d}, // content_copy
    {QStringLiteral("doc.richtext"), 0xef42}, // article
    {QStringLiteral("doc.text"), 0xe873}, // description
    {QStringLiteral("doc.text.magnifyingglass"), 0xe880}, // find_in_page
    {QStringLiteral("doc.zipper"), 0xeb2c}, // folder_zip
    {QStringLiteral("ellipsis"), 0xe5d3}, // more_horiz
    {QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), 0xe629}, // sync_problem
    {QStringLiteral("exclamationmark.circle"), 0xe001}, // error_outline
    {QStringLiteral("exclamationmark.triangle"), 0xe002}, // warning
    {QStringLiteral("eye"), 0xe8f4}, // visibility
    {QStringLiteral("eye.slash"), 0xe8f5}, // visibility_off
    {QStringLiteral("film"), 0xe02c}, // movie
    {QStringLiteral("folder"), 0xe2c7}, // folder
    {QStringLiteral("folder.badge.plus"), 0xe2cc}, // create_new_folder
    {QStringLiteral("gauge"), 0xe9e4}, // speed
    {QStringLiteral("gearshape"), 0xe8b8}, // settings
    {QStringLiteral("gearshape.2"), 0xe8b8}, // settings
    {QStringLiteral("globe"), 0xe80b}, // public
    {QStringLiteral("house.fill"), 0xe88a}, // home
    {QStringLiteral("laptopcomputer"), 0xe31e}, // laptop
    {QStringLiteral("link"), 0xe157}, // link
    {QStringLiteral("list.bullet"), 0xe896}, // list
    {QStringLiteral("macwindow"), 0xe069}, // web_asset
    {QStringLiteral("magnifyingglass"), 0xe8b6}, // search
    {QStringLiteral("mic"), 0xe029}, // mic
    {QStringLiteral("minus"), 0xe15b}, // remove
    {QStringLiteral("network"), 0xeb2f}, // lan
    {QStringLiteral("paintpalette"), 0xe40a}, // palette
    {QStringLiteral("paperclip"), 0xe226}, // attach_file
    {QStringLiteral("pause.circle"), 0xe036}, // pause_circle_outline
    {QStringLiteral("pencil"), 0xe3c9}, // edit
    {QStringLiteral("person"), 0xe7fd}, // person
    {QStringLiteral("person.2"), 0xe7ef}, // group
    {QStringLiteral("person.crop.circle"), 0xe853}, // account_circle
    {QStringLiteral("person.crop.circle.badge.checkmark"), 0xe174}, // how_to_reg
    {QStringLiteral("person.crop.circle.fill"), 0xe853}, // account_circle
    {QStringLiteral("photo"), 0xe3f4}, // image
    {QStringLiteral("photo.on.rectangle"), 0xe413}, // photo_library
    {QStringLiteral("photo.on.rectangle.angled"), 0xe413}, // photo_library
    {QStringLiteral("pin"), 0xf10d}, // push_pin
    {QStringLiteral("pin.fill"), 0xf10d}, // push_pin
    {QStringLiteral("play.circle"), 0xe039}, // play_circle_outline
    {QStringLiteral("play.circle.fill"), 0xe1c4}, // play_circle
    {QStringLiteral("plus"), 0xe145}, // add
    {QStringLiteral("plus.app"), 0xe146}, // add_box
    {QStringLiteral("plus.circle.fill"), 0xe147}, // add_circle
    {QStringLiteral("plus.square"), 0xe146}, // add_box
    {QStringLiteral("plus.square.on.square"), 0xe02e}, // library_add
    {QStringLiteral("point.3.connected.trianglepath.dotted"), 0xe9f4}, // hub
    {QStringLiteral("questionmark.circle"), 0xe8fd}, // help_outline
    {QStringLiteral("rectangle"), 0xe835}, // check_box_outline_blank
    {QStringLiteral("rectangle.portrait.and.arrow.right"), 0xe9ba}, // logout
    {QStringLiteral("rectangle.split.1x2"), 0xe947}, // horizontal_split
    {QStringLiteral("rectangle.split.2x1"), 0xe949}, // vertical_split
    {QStringLiteral("scope"), 0xe1b3}, // gps_fixed
    {QStringLiteral("server.rack"), 0xe875}, // dns
    {QStringLiteral("sidebar.left"), 0xf114}, // view_sidebar
    {QStringLiteral("sidebar.right"), 0xf114}, // view_sidebar
    {QStringLiteral("slider.horizontal.3"), 0xe429}, // tune
    {QStringLiteral("sparkle"), 0xe65f}, // auto_awesome
    {QStringLiteral("square"), 0xe835}, // check_box_outline_blank
    {QStringLiteral("square.and.arrow.down"), 0xf090}, // download
    {QStringLiteral("square.and.pencil"), 0xe745}, // edit_note
    {QStringLiteral("square.grid.2x2"), 0xe9b0}, // grid_view
    {QStringLiteral("square.on.square"), 0xe3e0}, // filter_none
    {QStringLiteral("square.stack.3d.up"), 0xe53b}, // layers
    {QStringLiteral("stop.fill"), 0xe047}, // stop
    {QStringLiteral("sun.max.fill"), 0xe430}, // wb_sunny
    {QStringLiteral("swift"), 0xef54}, // integration_instructions
    {QStringLiteral("tablecells"), 0xe265}, // table_chart
    {QStringLiteral("target"), 0xe39e}, // adjust
    {QStringLiteral("terminal"), 0xeb8e}, // terminal
    {QStringLiteral("text.book.closed"), 0xea19}, // menu_book
    {QStringLiteral("text.bubble"), 0xe0b7}, // chat
    {QStringLiteral("text.viewfinder"), 0xe5fa}, // document_scanner
    {QStringLiteral("textformat.abc"), 0xe262}, // text_fields
    {QStringLiteral("trash"), 0xe872}, // delete
    {QStringLiteral("waveform"), 0xe1b8}, // graphic_eq
    {QStringLiteral("xmark"), 0xe5cd}, // close
    {QStringLiteral("xmark.circle.fill"), 0xe5c9}, // cancel

    };
    // The reference stays valid until the program ends its statics, so callers can search the
    // table without copying it.
    return table;
}
} // namespace

namespace SymbolIcons {
// A const at namespace scope is normally private to its file; the extern declaration in the header
// is what lets other files link to this one. The order in which files initialise their globals is
// not fixed, so a global elsewhere must not read it while it is being constructed.
const QString fontFamily = QStringLiteral("Material Icons");

// The way to tell a real entry from a fallback, since codePoint() and glyph() return something
// usable in both cases. "circle" gives false here, although the fallback glyph is a circle.
bool hasGlyph(const QString& symbolName) { return glyphs().contains(symbolName); }

// value() takes the default to return for a missing key and inserts nothing, so asking for unknown
// names never grows the table. "xmark" gives 0xe5cd, while a name without an entry gives 0xef4a.
char32_t codePoint(const QString& symbolName) { return glyphs().value(symbolName, fallbackCodePoint); }

QString glyph(const QString& symbolName)
{
    // Kept in a local because fromUcs4() wants the address of an array; here it is an array of
    // one.
    const char32_t code = codePoint(symbolName);
    // The length must be passed: without it fromUcs4() would search for a terminating zero beyond
    // this single value. The table's code points and the fallback all lie below 0x10000, so the
    // result is one QChar; a higher one would become a surrogate pair of two.
    return QString::fromUcs4(&code, 1);
}

// Builds a new list on each call, in the hash's own order, which can differ from one run to the
// next. Sort it wherever the order is shown or compared.
QStringList symbolNames() { return glyphs().keys(); }
} // namespace SymbolIcons

// The namespace has to be spelled out: a bare glyph() here would find this member and call itself
// without end.
QString SymbolIconsBridge::glyph(const QString& symbolName) const { return SymbolIcons::glyph(symbolName); }

// Exposed as a CONSTANT property without a change signal, so a binding would not notice a new
// value; the family has to stay the same for the whole run.
QString SymbolIconsBridge::fontFamily() const { return SymbolIcons::fontFamily; }
