// The paper exchange as the exchange's own generated client sees it: each call the engine makes,
// made through that client against a paper exchange of its own, and each reply checked against
// the client's models — what a model requires is there and of the model's type.
//
//   node openapi_models.test.mjs PAPER_STAND_IN UI_DIR
//
// Exits 77 (skipped) when UI_DIR has no kalshi-typescript installed.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

const [standInBin, uiDir] = process.argv.slice(2);
if (!standInBin || !uiDir) {
  console.error('usage: node openapi_models.test.mjs PAPER_STAND_IN UI_DIR');
  process.exit(2);
}
if (!existsSync(path.join(uiDir, 'node_modules', 'kalshi-typescript', 'package.json'))) {
  console.log(`skipped: ${uiDir}/node_modules has no kalshi-typescript (run npm ci in ui/)`);
  process.exit(77);
}

const { openModels } = await import('./openapi_models.mjs');
const require = createRequire(path.join(uiDir, 'package.json'));
const kalshi = require('kalshi-typescript');
const models = openModels(uiDir);

// Markets open 4 to 40 seconds and settle a second after they close: one closes and settles
// while the test waits, the longest stay open for the rest.
async function startStandIn(dir) {
  const keyFile = path.join(dir, 'key.pem');
  const child = spawn(
    standInBin,
    ['--key-out', keyFile, '--seed', '11', '--shortest', '4', '--longest', '40', '--settle', '1'],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const base = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.indexOf('\n');
      if (line >= 0) resolve(out.slice(0, line).trim());
    });
    child.on('exit', (code) => reject(new Error(`the paper stand-in ended with ${code} before it served`)));
    child.on('error', reject);
  });
  return { child, base, key: readFileSync(keyFile, 'utf8') };
}

// Each reply is checked as it comes; a test reports every call that fell short at its end, so a
// run shows all of them at once.
class Replies {
  short = [];
  check(className, method, reply) {
    const problems = models.problems(className, method, reply);
    if (problems.length === 0) return;
    const shown = problems.slice(0, 12).map((p) => `    ${p}`);
    if (problems.length > shown.length) shown.push(`    … and ${problems.length - shown.length} more`);
    this.short.push(`${className}.${method} (${models.modelName(className, method)}):\n${shown.join('\n')}`);
  }
  done() {
    assert.ok(this.short.length === 0, `${this.short.length} replies short of the models:\n${this.short.join('\n')}`);
  }
}

// A dollar amount in hundredths of a cent, the finest step these replies use.
const units = (dollars) => Math.round(Number(dollars) * 10_000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('the paper exchange through the exchange client', () => {
  let dir;
  let standIn;
  let api;

  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'moonwake-openapi-'));
    standIn = await startStandIn(dir);
    const configuration = new kalshi.Configuration({
      basePath: standIn.base,
      apiKey: '6b1f0d2e-3c4a-4e5f-8a9b-0c1d2e3f4a5b',
      privateKeyPem: standIn.key,
      // Loopback only, whatever proxy the environment names.
      baseOptions: { proxy: false },
    });
    api = {
      exchange: new kalshi.ExchangeApi(configuration),
      market: new kalshi.MarketApi(configuration),
      events: new kalshi.EventsApi(configuration),
      portfolio: new kalshi.PortfolioApi(configuration),
      orders: new kalshi.OrdersApi(configuration),
    };
  });

  after(() => {
    standIn?.child.stdin.end();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the models are read from the client', () => {
    // A model that came back empty would pass anything.
    assert.ok(models.required('MarketApi', 'getMarkets').includes('markets'));
    assert.deepEqual(
      models.problems('PortfolioApi', 'getBalance', { balance: 1 }).map((p) => p.split(':')[0]).sort(),
      ['balance_dollars', 'portfolio_value', 'updated_ts'],
    );
    const market = models.problems('MarketApi', 'getMarket', { market: { market_type: 'ternary', title: null } }).join('\n');
    assert.match(market, /market\.market_type: "ternary" is not one of/);
    assert.match(market, /market\.title: null where the model has string/);
  });

  test('market data: status, series, markets, one market, its book, events and one event', async () => {
    const replies = new Replies();
    replies.check('ExchangeApi', 'getExchangeStatus', (await api.exchange.getExchangeStatus()).data);
    const series = (await api.market.getSeriesList()).data;
    assert.ok(series.series.length > 0);
    replies.check('MarketApi', 'getSeriesList', series);

    const markets = (await api.market.getMarkets(200, undefined, undefined, undefined, undefined, undefined, undefined,
      undefined, undefined, undefined, undefined, 'open')).data;
    assert.ok(markets.markets.length > 0, 'the seeded world lists open markets');
    replies.check('MarketApi', 'getMarkets', markets);

    const first = markets.markets[0];
    replies.check('MarketApi', 'getMarket', (await api.market.getMarket(first.ticker)).data);
    const book = (await api.market.getMarketOrderbook(first.ticker)).data;
    replies.check('MarketApi', 'getMarketOrderbook', book);

    const events = (await api.events.getEvents(200, undefined, true)).data;
    assert.ok(events.events.some((e) => e.event_ticker === first.event_ticker), 'the market\'s event is listed');
    replies.check('EventsApi', 'getEvents', events);
    const event = (await api.events.getEvent(first.event_ticker)).data;
    assert.ok(event.markets.some((m) => m.ticker === first.ticker));
    replies.check('EventsApi', 'getEvent', event);
    replies.done();
  });

  test('the account: orders placed and cancelled, balance, positions, fills, settlements', async () => {
    const replies = new Replies();
    const open = (await api.market.getMarkets(200, undefined, undefined, undefined, undefined, undefined, undefined,
      undefined, undefined, undefined, undefined, 'open')).data.markets;
    const byClose = [...open].sort((a, b) => Date.parse(a.close_time) - Date.parse(b.close_time));
    const soon = byClose.find((m) => Date.parse(m.close_time) > Date.now() + 3_000);
    const late = byClose.at(-1);
    assert.ok(soon && late && soon.ticker !== late.ticker);

    // Bought a little above the ask, so it fills at once: a position, fills, and a settlement
    // once the sooner market closes.
    const bought = [];
    for (const m of [soon, late]) {
      const price = Math.min(0.99, Number(m.yes_ask_dollars) + 0.05).toFixed(2);
      const created = await api.orders.createOrderV2({
        ticker: m.ticker,
        side: 'bid',
        count: '2',
        price,
        time_in_force: 'immediate_or_cancel',
        self_trade_prevention_type: 'taker_at_cross',
        client_order_id: `openapi-${m.ticker}`,
      });
      assert.equal(created.status, 201);
      replies.check('OrdersApi', 'createOrderV2', created.data);
      assert.equal(created.data.fill_count, '2.00');
      bought.push(created.data.order_id);
    }
    const positions = (await api.portfolio.getPositions()).data;
    replies.check('PortfolioApi', 'getPositions', positions);
    assert.equal(positions.market_positions.length, 2);
    // Each event's totals are those of its markets' positions.
    const eventOf = new Map(open.map((m) => [m.ticker, m.event_ticker]));
    const events = new Set([soon.event_ticker, late.event_ticker]);
    assert.deepEqual(positions.event_positions.map((e) => e.event_ticker).sort(), [...events].sort());
    for (const e of positions.event_positions) {
      const held = positions.market_positions.filter((p) => eventOf.get(p.ticker) === e.event_ticker);
      const sum = (key) => held.reduce((n, p) => n + units(p[key]), 0);
      assert.equal(units(e.total_cost_dollars), sum('total_traded_dollars'));
      assert.equal(units(e.event_exposure_dollars), sum('market_exposure_dollars'));
      assert.equal(units(e.fees_paid_dollars), sum('fees_paid_dollars'));
      assert.equal(Number(e.total_cost_shares_fp), 2 * held.length);
    }

    const fills = (await api.portfolio.getFills()).data;
    replies.check('PortfolioApi', 'getFills', fills);
    assert.ok(fills.fills.length >= 2);
    for (const f of fills.fills) {
      assert.equal(f.trade_id, f.fill_id);
      assert.equal(f.market_ticker, f.ticker);
      assert.equal(units(f.yes_price_dollars) + units(f.no_price_dollars), units('1'));
    }

    // A bid of a cent rests, and is cancelled.
    const resting = (await api.orders.createOrderV2({
      ticker: late.ticker,
      side: 'bid',
      count: '3',
      price: '0.01',
      time_in_force: 'good_till_canceled',
      self_trade_prevention_type: 'maker',
    })).data;
    replies.check('OrdersApi', 'createOrderV2', resting);
    const restingOrder = (await api.orders.getOrder(resting.order_id)).data;
    assert.equal(restingOrder.order.status, 'resting');
    replies.check('OrdersApi', 'getOrder', restingOrder);
    const canceled = (await api.orders.cancelOrderV2(resting.order_id)).data;
    assert.equal(canceled.reduced_by, '3.00');
    replies.check('OrdersApi', 'cancelOrderV2', canceled);

    const orders = (await api.orders.getOrders()).data;
    replies.check('OrdersApi', 'getOrders', orders);
    assert.equal(orders.orders.length, 3);
    assert.equal(new Set(orders.orders.map((o) => o.user_id)).size, 1, 'one account places every order');
    for (const o of orders.orders) {
      assert.equal(o.type, 'limit');
      assert.equal(units(o.yes_price_dollars) + units(o.no_price_dollars), units('1'));
    }
    replies.check('OrdersApi', 'getOrder', (await api.orders.getOrder(bought[0])).data);

    const balance = (await api.portfolio.getBalance()).data;
    replies.check('PortfolioApi', 'getBalance', balance);
    assert.equal(units(balance.balance_dollars), balance.balance * 100);

    // The sooner market closes and settles while we wait.
    let settlements = [];
    const until = Date.parse(soon.close_time) + 15_000;
    while (settlements.length === 0 && Date.now() < until) {
      await sleep(250);
      settlements = (await api.portfolio.getSettlements()).data.settlements;
    }
    assert.ok(settlements.length > 0, `${soon.ticker} settled`);
    replies.check('PortfolioApi', 'getSettlements', (await api.portfolio.getSettlements()).data);
    replies.done();
  });
});
