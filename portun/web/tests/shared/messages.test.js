import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  MESSAGE_SUFFIX, SELECTION_SUFFIX, RequestError, withMessageSuffix,
} from '../../src/shared/messages.js';

test('the suffixes are the exact texts', () => {
  assert.equal(Buffer.from(MESSAGE_SUFFIX).toString('hex'), '2e2e2e202fe190a0202d20cb95202de3839e');
  assert.equal(
    Buffer.from(SELECTION_SUFFIX).toString('hex'),
    '21212028cbb5e2979d20e2a98a2020e2979ccbb5e3839e',
  );
});

const S = MESSAGE_SUFFIX;
const cases = [
  ['plain text', 'the source took too long to respond', `the source took too long to respond${S}`],
  ['already suffixed', `request body stalled${S}`, `request body stalled${S}`],
  ['selection ending', `stream selected${SELECTION_SUFFIX}`, `stream selected${S}`],
  ['trailing bangs', 'try again!!', `try again${S}`],
  ['trailing full stop', 'failed to fetch.', `failed to fetch${S}`],
  ['trailing blanks', 'no results   ', `no results${S}`],
  ['both suffixes with blanks', `oops ${SELECTION_SUFFIX}  ${S} `, `oops${S}`],
  ['suffix then full stop', `broken${S}.`, `broken${S}`],
  ['blank before full stop', 'done .', `done${S}`],
  ['empty', '', S],
  ['only stops', '.!.!', S],
  ['only blanks', '   \t', S],
  ['only suffixes', ` ${S} ${S}`, S],
  ['missing value', undefined, S],
  ['number', 404, `404${S}`],
  ['inner stops stay', 'a.b!c', `a.b!c${S}`],
];

test('withMessageSuffix gives the bare text and one suffix', async (t) => {
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.equal(withMessageSuffix(input), expected));
  }
});

test('withMessageSuffix applied to its own result is unchanged', () => {
  for (const [, input] of cases) {
    const once = withMessageSuffix(input);
    assert.equal(withMessageSuffix(once), once, JSON.stringify(input));
  }
});

test('RequestError carries name, suffixed message, code and status', () => {
  const withStatus = new RequestError('failed to fetch.', { code: 'HTTP_ERROR', status: 502 });
  assert.ok(withStatus instanceof Error);
  assert.equal(withStatus.name, 'RequestError');
  assert.equal(withStatus.message, `failed to fetch${S}`);
  assert.equal(withStatus.code, 'HTTP_ERROR');
  assert.equal(withStatus.status, 502);

  const withoutReply = new RequestError('network down', { code: 'NETWORK_ERROR' });
  assert.equal('status' in withoutReply, false);
});
