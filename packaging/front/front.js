// The remote-write front of an fdlink receiver, for nginx's njs module (0.7.8 or later).
//
// A shop's credential may do one thing: POST /api/v1/write with series of its own shop. The
// credential is looked up by its SHA-256 in the table `shops` (hash -> shop name), which
// nginx loads once at start and at each reload (js_preload_object). The body, a
// remote-write 1.0 request (a protobuf WriteRequest compressed by snappy's block format), is
// decoded here and every series must carry instance="<the shop>" and job="fdlink", and a
// name beginning with fdlink_; only then is it passed on, unchanged, to Prometheus, whose
// status, text and Date reach the shop. What cannot be decoded is refused with 400, a
// series of another shop with 403, and nothing of either reaches Prometheus.
//
// The decoders are bounded: a claimed length over MAX_UNCOMPRESSED or beyond what the body
// can hold is refused before anything is allocated, every length is checked against what is
// left, and every loop moves forward at each turn.

var crypto = require('crypto');

// The body as sent; nginx refuses a larger one (client_max_body_size) before this runs.
var MAX_COMPRESSED = 4 * 1024 * 1024;
// A shop's run is some 20 KB of protobuf; checking 8 MiB takes the worker under a second,
// during which it serves nothing else.
var MAX_UNCOMPRESSED = 8 * 1024 * 1024;
// The internal location that proxies to Prometheus' /api/v1/write.
var UPSTREAM = '/fdlink-front/write';
var JOB = 'fdlink';
var NAME_PREFIX = 'fdlink_';

function Malformed(message) {
    this.message = message;
}

function malformed(message) {
    throw new Malformed(message);
}

// --- snappy, block format -----------------------------------------------------------------

// The varint at p.pos of buf, before end; p.pos moves past it. At most 10 bytes; a value
// past 2^53 is refused, as no length here can be that long.
function varint(buf, p, end) {
    var value = 0;
    var scale = 1;
    for (var n = 0; n < 10; n++) {
        if (p.pos >= end) {
            malformed('a varint runs past the end');
        }
        var b = buf[p.pos++];
        value += (b & 0x7f) * scale;
        if (b < 0x80) {
            if (value > Number.MAX_SAFE_INTEGER) {
                malformed('a varint is too large');
            }
            return value;
        }
        scale *= 128;
    }
    return malformed('a varint is longer than 10 bytes');
}

// The bytes that src, a snappy block, decompresses to.
function unsnappy(src) {
    var end = src.length;
    if (end === 0) {
        malformed('the body is empty');
    }
    var p = {pos: 0};
    var claimed;
    try {
        claimed = varint(src, p, Math.min(end, 5));
    } catch (e) {
        malformed('it does not begin with a snappy length');
    }
    if (claimed > 0xffffffff) {
        malformed('it does not begin with a snappy length');
    }
    if (claimed > MAX_UNCOMPRESSED) {
        malformed('it claims ' + claimed + ' bytes uncompressed, over the limit of '
                  + MAX_UNCOMPRESSED);
    }
    // No element yields more than 64 bytes for 3 of its own (a copy with a 2-byte offset).
    if (claimed > (end - p.pos) * 64 / 3) {
        malformed('it claims ' + claimed + ' bytes uncompressed, more than its '
                  + (end - p.pos) + ' bytes of snappy can hold');
    }
    var out = Buffer.alloc(claimed);
    var o = 0;
    var i = p.pos;
    while (i < end) {
        var tag = src[i++];
        var kind = tag & 3;
        var len;
        if (kind === 0) {
            len = tag >>> 2;
            if (len >= 60) {
                var k = len - 59;
                if (k > end - i) {
                    malformed('a literal\'s length runs past the end');
                }
                len = 0;
                for (var j = k - 1; j >= 0; j--) {
                    len = len * 256 + src[i + j];
                }
                i += k;
            }
            len += 1;
            if (len > end - i) {
                malformed('a literal runs past the end');
            }
            if (len > claimed - o) {
                malformed('it holds more than the ' + claimed + ' bytes it claims');
            }
            out.set(src.subarray(i, i + len), o);
            o += len;
            i += len;
            continue;
        }
        var offset;
        if (kind === 1) {
            if (end - i < 1) {
                malformed('a copy runs past the end');
            }
            len = 4 + ((tag >>> 2) & 7);
            offset = ((tag >>> 5) << 8) | src[i];
            i += 1;
        } else if (kind === 2) {
            if (end - i < 2) {
                malformed('a copy runs past the end');
            }
            len = 1 + (tag >>> 2);
            offset = src[i] | (src[i + 1] << 8);
            i += 2;
        } else {
            if (end - i < 4) {
                malformed('a copy runs past the end');
            }
            len = 1 + (tag >>> 2);
            offset = src[i] + src[i + 1] * 0x100 + src[i + 2] * 0x10000
                     + src[i + 3] * 0x1000000;
            i += 4;
        }
        if (offset === 0 || offset > o) {
            malformed('a copy reaches before the start');
        }
        if (len > claimed - o) {
            malformed('it holds more than the ' + claimed + ' bytes it claims');
        }
        if (offset >= len) {
            out.copyWithin(o, o - offset, o - offset + len);
            o += len;
        } else {
            // An overlapping copy repeats its last offset bytes.
            for (var m = 0; m < len; m++, o++) {
                out[o] = out[o - offset];
            }
        }
    }
    if (o !== claimed) {
        malformed('it holds ' + o + ' bytes, not the ' + claimed + ' it claims');
    }
    return out;
}

// --- protobuf -----------------------------------------------------------------------------
//
// A cursor p ({pos}) walks the message; fields are ranges of buf ({start, end}) only where a
// label is kept. The loops allocate nothing else: this runs for every series of every push.

// Moves p.pos past a field of wire type wire that ends by end.
function skip(buf, p, end, wire) {
    if (wire === 0) {
        varint(buf, p, end);
    } else if (wire === 1 || wire === 5) {
        var size = wire === 1 ? 8 : 4;
        if (size > end - p.pos) {
            malformed('a fixed-size field runs past the end');
        }
        p.pos += size;
    } else if (wire === 2) {
        var len = length(buf, p, end);
        p.pos += len;
    } else {
        malformed('a field of wire type ' + wire + ', which a WriteRequest does not have');
    }
}

// The next field's key at p.pos, as field * 8 + wire type.
function key(buf, p, end) {
    var k = varint(buf, p, end);
    if (k < 8) {
        malformed('a field numbered 0');
    }
    return k;
}

// The length of the length-delimited field at p.pos, whose key was read, checked against
// end; p.pos moves to its first byte.
function length(buf, p, end) {
    var len = varint(buf, p, end);
    if (len > end - p.pos) {
        malformed('a field\'s length runs past the end');
    }
    return len;
}

function sameBytes(buf, start, end, bytes) {
    if (end - start !== bytes.length) {
        return false;
    }
    for (var i = 0; i < bytes.length; i++) {
        if (buf[start + i] !== bytes[i]) {
            return false;
        }
    }
    return true;
}

// A label's value as a text for a message, escaped as JSON does and cut short when long.
function shown(buf, field) {
    var end = Math.min(field.end, field.start + 80);
    var text;
    try {
        text = JSON.stringify(buf.toString('utf8', field.start, end)).slice(1, -1);
    } catch (e) {
        text = '(not UTF-8)';
    }
    return field.end > end ? text + '...' : text;
}

function quoted(buf, field) {
    return '"' + shown(buf, field) + '"';
}

var INSTANCE = Buffer.from('instance');
var JOB_LABEL = Buffer.from('job');
var NAME = Buffer.from('__name__');
var JOB_VALUE = Buffer.from(JOB);
var PREFIX = Buffer.from(NAME_PREFIX);
var LABEL_KEY = 1 * 8 + 2;
var NAME_KEY = 1 * 8 + 2;
var VALUE_KEY = 2 * 8 + 2;

function Refused(message) {
    this.message = message;
}

// The labels instance, job and __name__ of the TimeSeries in buf between start and end, into
// found ({instance, job, name}, each a field or undefined); a label given twice is refused.
// A varint of one byte, most keys and lengths here, is read in place: this is the loop
// that every label of every push goes through.
function seriesLabels(buf, start, end, number, found) {
    found.instance = found.job = found.name = undefined;
    var p = {pos: 0};
    var pos = start;
    while (pos < end) {
        var k = buf[pos];
        if (k < 0x80) {
            pos++;
        } else {
            p.pos = pos;
            k = varint(buf, p, end);
            pos = p.pos;
        }
        if (k !== LABEL_KEY) {
            if (k < 8) {
                malformed('a field numbered 0');
            }
            p.pos = pos;
            skip(buf, p, end, k & 7);
            pos = p.pos;
            continue;
        }
        var len = pos < end ? buf[pos] : 0x80;
        if (len < 0x80) {
            pos++;
            if (len > end - pos) {
                malformed('a field\'s length runs past the end');
            }
        } else {
            p.pos = pos;
            len = length(buf, p, end);
            pos = p.pos;
        }
        var labelEnd = pos + len;
        var nameStart = -1;
        var nameEnd = -1;
        var valueStart = labelEnd;
        var valueEnd = labelEnd;
        while (pos < labelEnd) {
            var lk = buf[pos];
            if (lk < 0x80) {
                pos++;
            } else {
                p.pos = pos;
                lk = varint(buf, p, labelEnd);
                pos = p.pos;
            }
            if (lk === NAME_KEY || lk === VALUE_KEY) {
                var n = pos < labelEnd ? buf[pos] : 0x80;
                if (n < 0x80) {
                    pos++;
                    if (n > labelEnd - pos) {
                        malformed('a field\'s length runs past the end');
                    }
                } else {
                    p.pos = pos;
                    n = length(buf, p, labelEnd);
                    pos = p.pos;
                }
                if (lk === NAME_KEY) {
                    nameStart = pos;
                    nameEnd = pos + n;
                } else {
                    valueStart = pos;
                    valueEnd = pos + n;
                }
                pos += n;
            } else if (lk < 8) {
                malformed('a field numbered 0');
            } else if (lk < 24) {
                malformed('a label\'s name or value is not a string');
            } else {
                p.pos = pos;
                skip(buf, p, labelEnd, lk & 7);
                pos = p.pos;
            }
        }
        // Only a name of 8 or 3 bytes can be one of the three.
        var nameLength = nameEnd - nameStart;
        if (nameLength !== 8 && nameLength !== 3) {
            continue;
        }
        var which = sameBytes(buf, nameStart, nameEnd, INSTANCE) ? 'instance'
                    : sameBytes(buf, nameStart, nameEnd, JOB_LABEL) ? 'job'
                    : sameBytes(buf, nameStart, nameEnd, NAME) ? 'name' : undefined;
        if (which !== undefined) {
            if (found[which] !== undefined) {
                throw new Refused('series ' + number + ' has the label '
                                  + (which === 'name' ? '__name__' : which) + ' twice');
            }
            found[which] = {start: valueStart, end: valueEnd};
        }
    }
}

// Throws Refused, naming the first series and label that are not the shop's, or Malformed.
function checkRequest(buf, shop) {
    var shopBytes = Buffer.from(shop);
    var p = {pos: 0};
    var end = buf.length;
    var number = 0;
    var found = {};
    function refuse(why) {
        throw new Refused('series ' + number
                          + (found.name ? ' (' + shown(buf, found.name) + ')' : '') + why);
    }
    while (p.pos < end) {
        var k = key(buf, p, end);
        if (k >>> 3 !== 1 || k > 0xffffffff) {
            skip(buf, p, end, k % 8);
            continue;
        }
        if (k !== LABEL_KEY) {
            malformed('a time series is not a message');
        }
        var len = length(buf, p, end);
        number++;
        seriesLabels(buf, p.pos, p.pos + len, number, found);
        p.pos += len;
        var instance = found.instance;
        var job = found.job;
        var name = found.name;
        if (instance === undefined) {
            refuse(' has no instance label: this credential pushes only instance='
                   + JSON.stringify(shop));
        }
        if (!sameBytes(buf, instance.start, instance.end, shopBytes)) {
            refuse(' has instance=' + quoted(buf, instance)
                   + ': this credential pushes only instance=' + JSON.stringify(shop));
        }
        if (job === undefined || !sameBytes(buf, job.start, job.end, JOB_VALUE)) {
            refuse((job === undefined ? ' has no job label' : ' has job=' + quoted(buf, job))
                   + ': only job="' + JOB + '" is taken');
        }
        if (name === undefined || name.end - name.start < PREFIX.length
            || !sameBytes(buf, name.start, name.start + PREFIX.length, PREFIX)) {
            refuse((name === undefined ? ' has no name' : ' is named ' + quoted(buf, name))
                   + ': only series named ' + NAME_PREFIX + '... are taken');
        }
    }
}

// --- the credential -----------------------------------------------------------------------

function sha256(data) {
    return crypto.createHash('sha256').update(data).digest('hex');
}

function shopOfHash(hash) {
    if (typeof shops !== 'object' || shops === null
        || !Object.prototype.hasOwnProperty.call(shops, hash)) {
        return undefined;
    }
    var shop = shops[hash];
    return typeof shop === 'string' && shop !== '' ? shop : undefined;
}

// The shop whose credential the request carries, or undefined: a bearer token whose hash
// the table holds, or HTTP basic with the shop's name as the user and a password whose hash
// the table maps to that name.
function shopOf(r) {
    var auth = r.headersIn.Authorization;
    if (typeof auth !== 'string') {
        return undefined;
    }
    var m = /^Bearer +([^ ]+) *$/i.exec(auth);
    if (m) {
        return shopOfHash(sha256(m[1]));
    }
    m = /^Basic +([A-Za-z0-9+\/]+=*) *$/i.exec(auth);
    if (!m) {
        return undefined;
    }
    var pair = Buffer.from(m[1], 'base64');
    var colon = pair.indexOf(0x3a);
    if (colon < 1) {
        return undefined;
    }
    var user = pair.toString('utf8', 0, colon);
    var shop = shopOfHash(sha256(pair.subarray(colon + 1)));
    return shop !== undefined && shop === user ? shop : undefined;
}

// --- the enrolled shops -------------------------------------------------------------------

// A label's value in Prometheus' text format: backslash, double quote and line feed escaped.
function labelValue(text) {
    return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n');
}

// js_content of the enrolled shops' location: fdlink_shop_enrolled{instance="SHOP"} 1 for
// each shop of the table nginx holds now, each once and sorted, in Prometheus' text format,
// which Prometheus scrapes (honor_labels, so that instance is the shop's). The table as it
// is loaded, not as the file is: a shop added but not yet reloaded is not there, nor can it
// push.
function enrolled(r) {
    var names = {};
    if (typeof shops === 'object' && shops !== null) {
        Object.keys(shops).forEach(function(hash) {
            var shop = shops[hash];
            if (typeof shop === 'string' && shop !== '') {
                names[shop] = true;
            }
        });
    }
    var text = '# HELP fdlink_shop_enrolled A shop whose credential the receiver\'s front '
               + 'takes, by its name (instance).\n# TYPE fdlink_shop_enrolled gauge\n';
    Object.keys(names).sort().forEach(function(shop) {
        text += 'fdlink_shop_enrolled{instance="' + labelValue(shop) + '"} 1\n';
    });
    r.headersOut['Content-Type'] = 'text/plain; version=0.0.4; charset=utf-8';
    r.return(200, text);
}

// --- the handler --------------------------------------------------------------------------

function answer(r, status, text) {
    r.headersOut['Content-Type'] = 'text/plain; charset=utf-8';
    r.return(status, text + '\n');
}

// js_content of location = /api/v1/write.
function write(r) {
    var shop = shopOf(r);
    if (shop === undefined) {
        r.headersOut['WWW-Authenticate'] = 'Basic realm="fdlink push"';
        answer(r, 401, 'a shop\'s credential is needed, and this one is not taken');
        return;
    }
    r.variables.fdlink_shop = shop;
    if (r.method !== 'POST') {
        r.headersOut['Allow'] = 'POST';
        answer(r, 405, 'a shop\'s credential may only POST remote-write requests here');
        return;
    }
    var body = r.requestBuffer;
    if (body === undefined) {
        if (r.headersIn['Content-Length'] === undefined || r.headersIn['Content-Length'] === '0') {
            body = Buffer.alloc(0);
        } else {
            // In a file: client_body_buffer_size is below client_max_body_size.
            r.error('fdlink front: the request body is not in memory: set '
                    + 'client_body_buffer_size as large as client_max_body_size');
            answer(r, 500, 'the front is not set up to read the body');
            return;
        }
    }
    if (body.length > MAX_COMPRESSED) {
        answer(r, 413, 'the body is over ' + MAX_COMPRESSED + ' bytes');
        return;
    }
    try {
        checkRequest(unsnappy(body), shop);
    } catch (e) {
        if (e instanceof Malformed) {
            answer(r, 400, 'not a remote-write request: ' + e.message);
            return;
        }
        if (e instanceof Refused) {
            r.warn('fdlink front: refused a push of ' + shop + ': ' + e.message);
            answer(r, 403, e.message);
            return;
        }
        throw e;
    }
    // On to Prometheus with the body as it came: Prometheus' answer is the shop's, its
    // status, text and headers (its Date among them) as they are.
    r.internalRedirect(UPSTREAM);
}

export default {write: write, enrolled: enrolled, unsnappy: unsnappy, checkRequest: checkRequest};
