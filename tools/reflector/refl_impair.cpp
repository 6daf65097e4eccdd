/* Network impairments. Each datagram draws its fate once: lost (at random,
 * or in a burst while the Gilbert-Elliott chain is in its bad state), or
 * delivered after a fixed delay, a uniform and a heavy-tailed (Pareto)
 * share of jitter, and now and then a hold-back that puts it behind its
 * successor. Delayed datagrams wait in a queue that the server thread
 * empties as they fall due. */
#include "refl_impair.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

/* The Pareto tail's shape: a finite mean, an unbounded variance; its
 * draws are cut at this many scale units. */
#define TAIL_SHAPE 1.5
#define TAIL_CUT 20.0
/* A held-back datagram comes this long after it would have. */
#define REORDER_US 30000

struct refl_impair_held {
	int64_t due_us;
	int conn;
	uint16_t client_id;
	uint16_t seq;
	std::vector<uint8_t> packet;
};

struct refl_impair_state {
	refl_impairment cfg;
	std::mt19937 rng;
	int bad;
	std::vector<refl_impair_held> held; /* in order of due_us */
};

void refl_set_impairment(refl_server *r, const refl_impairment *imp)
{
	pthread_mutex_lock(&r->lock);
	if (!r->impair)
		r->impair = new refl_impair_state();
	r->impair->cfg = imp ? *imp : refl_impairment{};
	r->impair->rng.seed(imp && imp->seed ? imp->seed : 1);
	r->impair->bad = 0;
	pthread_mutex_unlock(&r->lock);
}

void refl_impair_free(refl_server *r)
{
	delete r->impair;
	r->impair = NULL;
}

static double uniform(refl_impair_state *s)
{
	return std::uniform_real_distribution<double>(0.0, 1.0)(s->rng);
}

/* -1 when the datagram is lost, else its delay in microseconds. */
static int64_t fate(refl_impair_state *s)
{
	const refl_impairment &c = s->cfg;
	if (s->bad ? uniform(s) < c.burst_leave : uniform(s) < c.burst_enter)
		s->bad = !s->bad;
	double loss = s->bad ? (c.burst_loss > 0 ? c.burst_loss : 1.0) : c.loss;
	if (loss > 0 && uniform(s) < loss)
		return -1;
	double us = c.delay_ms * 1000.0;
	if (c.jitter_ms > 0)
		us += uniform(s) * c.jitter_ms * 1000.0;
	if (c.jitter_tail_ms > 0) {
		double u = 1.0 - uniform(s); /* (0, 1] */
		us += std::min(pow(u, -1.0 / TAIL_SHAPE) - 1.0, TAIL_CUT) * c.jitter_tail_ms * 1000.0;
	}
	if (c.reorder > 0 && uniform(s) < c.reorder)
		us += REORDER_US;
	return (int64_t)us;
}

void refl_impair_send(
		refl_server *r, refl_conn *c, uint16_t client_id, uint16_t seq, const uint8_t *packet, size_t size)
{
	refl_impair_state *s = r->impair;
	int64_t delay = s ? fate(s) : 0;
	if (delay < 0)
		return;
	if (delay == 0) {
		refl_send_audio(r, c, client_id, seq, packet, size);
		return;
	}
	refl_impair_held h = { refl_clock_us() + delay, c->id, client_id, seq,
		std::vector<uint8_t>(packet, packet + size) };
	auto at = std::upper_bound(s->held.begin(), s->held.end(), h.due_us,
			[](int64_t due, const refl_impair_held &x) { return due < x.due_us; });
	s->held.insert(at, std::move(h));
	refl_wake(r);
}

void refl_impair_flush(refl_server *r)
{
	refl_impair_state *s = r->impair;
	if (!s || s->held.empty())
		return;
	int64_t now = refl_clock_us();
	size_t n = 0;
	for (; n < s->held.size() && s->held[n].due_us <= now; n++) {
		const refl_impair_held &h = s->held[n];
		for (refl_conn *c : r->conns)
			if (c->id == h.conn && !c->kill && !c->closing)
				refl_send_audio(r, c, h.client_id, h.seq, h.packet.data(), h.packet.size());
	}
	s->held.erase(s->held.begin(), s->held.begin() + (ptrdiff_t)n);
}

int refl_impair_timeout_ms(const refl_server *r, int timeout_ms)
{
	const refl_impair_state *s = r->impair;
	if (!s || s->held.empty())
		return timeout_ms;
	int64_t wait_us = s->held.front().due_us - refl_clock_us();
	int wait_ms = wait_us <= 0 ? 0 : (int)((wait_us + 999) / 1000);
	return timeout_ms < 0 || wait_ms < timeout_ms ? wait_ms : timeout_ms;
}

int64_t refl_impair_period_ns(const refl_server *r)
{
	double ppm = r->impair ? r->impair->cfg.clock_ppm : 0.0;
	return (int64_t)llround(20000000.0 / (1.0 + ppm * 1e-6));
}

int refl_impair_bitrate(const refl_server *r)
{
	return r->impair && r->impair->cfg.bitrate > 0 ? r->impair->cfg.bitrate : 16000;
}
