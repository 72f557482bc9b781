<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The program's own texts are Japanese in the source. This file holds only the texts of Qt's
     widgets the program shows, for desktops where Qt's own Japanese translations are missing. -->
<TS version="2.1" language="ja" sourcelanguage="en">
<context>
    <name>QKeySequenceEdit</name>
    <message>
        <source>Press shortcut</source>
        <translation>キーを押してください</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>はい(&amp;Y)</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>いいえ(&amp;N)</translation>
    </message>
</context>
</TS>
