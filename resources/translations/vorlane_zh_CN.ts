<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>Start service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Http Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Magnet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export VEXO Link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Publiced Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Publiced Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VEXO Source Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>VEXO Source Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Directory management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New public Directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public Directory List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export links</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online management</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User requests files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online users</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Options</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
