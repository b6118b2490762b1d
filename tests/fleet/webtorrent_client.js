// The fleet test's browser-player stand-in: WebTorrent downloading one movie from a magnet
// link through its web seeds alone. The link's exact source gives the torrent file; no DHT,
// no tracker, no local peer discovery, no uTP and no port mapping, so it talks to nothing
// but the web seeds the link and the torrent name.
//
// Usage: node webtorrent_client.js MAGNET OUTPUT-DIR TIMEOUT-SECONDS
// Prints one JSON line when the movie is complete: name, length, downloaded, wires (the kind
// of every connection that took part); exits non-zero on an error or the timeout.
'use strict'

const WebTorrent = require('webtorrent')

const [magnet, output, seconds] = process.argv.slice(2)
if (!magnet || !output || !seconds) {
  console.error('usage: node webtorrent_client.js MAGNET OUTPUT-DIR TIMEOUT-SECONDS')
  process.exit(2)
}

const client = new WebTorrent({
  dht: false,
  lsd: false,
  tracker: false,
  utp: false,
  natUpnp: false,
  natPmp: false,
  webSeeds: true
})
const timer = setTimeout(() => {
  console.error('timed out')
  process.exit(3)
}, Number(seconds) * 1000)

client.on('error', (error) => {
  console.error('client error:', error.message || error)
  process.exit(4)
})

const torrent = client.add(magnet, { path: output, announce: [] })
const wires = []
torrent.on('wire', (wire) => wires.push(wire.type))
torrent.on('warning', (warning) => console.error('warning:', warning.message || warning))
torrent.on('error', (error) => {
  console.error('torrent error:', error.message || error)
  process.exit(5)
})
torrent.on('done', () => {
  clearTimeout(timer)
  console.log(JSON.stringify({
    name: torrent.name,
    length: torrent.length,
    downloaded: torrent.downloaded,
    wires
  }))
  client.destroy(() => process.exit(0))
})
