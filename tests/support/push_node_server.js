// Servers of Node's http module for the push client's tests, with Node's
// default settings unless a behaviour needs another: one per behaviour,
// each on a free port of 127.0.0.1, announced on stderr as
// "listening on 127.0.0.1:PORT NAME". Every answer carries the request's
// body, so that a test sees which request it answers. Runs until stopped.
'use strict';
const http = require('http');

function serve(name, handler, tune) {
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => handler(res, Buffer.concat(parts)));
  });
  if (tune) tune(server);
  server.listen(0, '127.0.0.1', () => {
    process.stderr.write(`listening on 127.0.0.1:${server.address().port} ${name}\n`);
  });
}

const echo = (res, body) => res.end(body);
serve('ok', echo);  // Keep-Alive: timeout=5
serve('error', (res, body) => {
  res.statusCode = body.length === 5 ? 404 : 200;
  res.end(body);
});
serve('idle', echo, (s) => { s.keepAliveTimeout = 1000; });  // Keep-Alive: timeout=1
serve('close', echo, (s) => { s.maxRequestsPerSocket = 3; });  // the third answer says Connection: close
serve('chunked', (res, body) => {
  res.write(body);
  res.end('-chunked');
});
