/* Handing built processors to the audio path. Threads: builders post under
 * zelk_channels_lock; the audio path alone takes from the slots and pushes
 * onto the retired list; reclaimers take the whole list at once. The list
 * is only ever pushed to and emptied whole, so no node is popped while
 * another thread reads it. */
#include <string.h>

#include "chain/live_audio.h"
#include "core/mono_clock.h"

zelk_proc *zelk_proc_build(const zelk_audio_cfg *cfg, int strict)
{
	zelk_proc *proc = (zelk_proc *)ast_calloc(1, sizeof(*proc));
	int wanted = 0;

	if (!proc)
		return NULL;
	zelk_audio_init_cfg(&proc->audio, cfg);
	for (int i = 0; i < cfg->ladspa_count && i < ZELK_LADSPA_MAX; i++)
		if (cfg->ladspa[i].enabled && cfg->ladspa[i].label[0])
			wanted++;
	if (strict && proc->audio.nplugins < wanted) {
		zelk_proc_free(proc);
		return NULL;
	}
	return proc;
}

void zelk_proc_free(zelk_proc *proc)
{
	if (!proc)
		return;
	zelk_proc_free(proc->fallback);
	zelk_audio_free(&proc->audio);
	ast_free(proc);
}

zelk_proc *zelk_proc_post(zelk_pvt *p, int tx, zelk_proc *proc)
{
	std::atomic<zelk_proc *> *slot = tx ? &p->tx_next : &p->rx_next;

	/* Whatever this replaces was never taken, so no audio path holds it. */
	return slot->exchange(proc);
}

static void retire(zelk_pvt *p, zelk_proc *proc)
{
	if (!proc)
		return;
	proc->retired_next = p->retired.load();
	while (!p->retired.compare_exchange_weak(proc->retired_next, proc))
		;
}

zelk_audio *zelk_proc_frame(zelk_pvt *p, int tx)
{
	std::atomic<zelk_proc *> *slot = tx ? &p->tx_next : &p->rx_next;
	zelk_proc **cur = tx ? &p->tx_proc : &p->rx_proc;

	if (slot->load(std::memory_order_relaxed)) {
		zelk_proc *ready = slot->exchange(NULL);
		if (ready) {
			retire(p, *cur);
			*cur = ready;
		}
	}
	/* Only a whole millisecond past the deadline counts, as in the table,
	 * so an override is in force for the full 30 s. */
	if (*cur && (*cur)->fallback && zelk_mono_ms() - (*cur)->expires_ms >= 1) {
		zelk_proc *configured = (*cur)->fallback;
		(*cur)->fallback = NULL;
		retire(p, *cur);
		*cur = configured;
	}
	return *cur ? &(*cur)->audio : NULL;
}

zelk_proc *zelk_proc_take_retired(zelk_pvt *p)
{
	return p->retired.exchange(NULL);
}

void zelk_proc_free_list(zelk_proc *list)
{
	while (list) {
		zelk_proc *next = list->retired_next;
		zelk_proc_free(list);
		list = next;
	}
}

void zelk_proc_reclaim(zelk_pvt *p)
{
	zelk_proc_free_list(zelk_proc_take_retired(p));
}

void zelk_proc_release(zelk_pvt *p)
{
	zelk_proc_reclaim(p);
	zelk_proc_free(p->rx_next.exchange(NULL));
	zelk_proc_free(p->tx_next.exchange(NULL));
	zelk_proc_free(p->rx_proc);
	zelk_proc_free(p->tx_proc);
	p->rx_proc = p->tx_proc = NULL;
}
